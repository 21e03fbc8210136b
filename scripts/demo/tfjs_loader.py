"""The TensorFlow.js graph model of the recurrent video matting network as it is read: its nodes
in dependency order, their attributes, and the uint8-quantised weights expanded to float32.
Anything outside what that graph uses is refused."""
import base64
import json
import os

import numpy as np

# The network's signature: its inputs, outputs and the recurrent states among the inputs.
INPUTS = ["src", "r1i", "r2i", "r3i", "r4i", "downsample_ratio"]
OUTPUTS = ["fgr", "pha", "r1o", "r2o", "r3o", "r4o"]
STATES = ["r1i", "r2i", "r3i", "r4i"]


class Refused(Exception):
    pass


def require(condition, what):
    if not condition:
        raise Refused(what)


def attr_value(v):
    if "list" in v:
        lst = v["list"]
        if "s" in lst:
            return [base64.b64decode(s).decode() for s in lst["s"]]
        if "i" in lst:
            return [int(i) for i in lst["i"]]
        require(not lst or list(lst) == [], f"attribute list {lst}")
        return []
    if "s" in v:
        return base64.b64decode(v["s"]).decode()
    if "i" in v:
        return int(v["i"])
    if "b" in v:
        return bool(v["b"])
    if "f" in v:
        return float(v["f"])
    if "type" in v:
        return v["type"]
    return v


def read_weights(manifest, folder):
    """name -> numpy array: uint8 quantisation expanded as TF.js does, min + scale * q."""
    values = {}
    for group in manifest:
        data = b""
        for p in group["paths"]:
            with open(os.path.join(folder, p), "rb") as f:
                data += f.read()
        offset = 0
        for w in group["weights"]:
            shape = [int(d) for d in w["shape"]]
            count = int(np.prod(shape)) if shape else 1
            q = w.get("quantization")
            if q is not None:
                require(q.get("dtype") == "uint8" and w["dtype"] == "float32" and
                        set(q) <= {"dtype", "min", "scale", "original_dtype"},
                        f"weight {w['name']}: quantisation {q}")
                raw = np.frombuffer(data, np.uint8, count, offset)
                offset += count
                a = (np.float32(q["min"]) + np.float32(q["scale"]) * raw.astype(np.float32))
            else:
                dtype = {"float32": np.float32, "int32": np.int32, "bool": np.bool_}.get(w["dtype"])
                require(dtype is not None, f"weight {w['name']} of type {w['dtype']}")
                a = np.frombuffer(data, dtype, count, offset)
                offset += count * np.dtype(dtype).itemsize
            values[w["name"]] = a.astype(a.dtype).reshape(shape)
        require(offset == len(data), "weight files longer than the manifest")
    return values


class Graph:
    """The graph model's node list in order, its constants and its signature."""

    def __init__(self, path):
        with open(path) as f:
            model = json.load(f)
        require(model.get("format") == "graph-model", "not a TF.js graph model")
        topology = model["modelTopology"]
        require(not topology.get("library", {}).get("function"), "graph with functions")
        self.consts = read_weights(model["weightsManifest"], os.path.dirname(path) or ".")
        self.nodes = []
        for n in topology["node"]:
            attrs = {k: attr_value(v) for k, v in n.get("attr", {}).items()}
            inputs = [i for i in n.get("input", []) if not i.startswith("^")]
            self.nodes.append({"name": n["name"], "op": n["op"], "attrs": attrs,
                               "in": [tensor_ref(i) for i in inputs]})
            if n["op"] == "Const":
                require(n["name"] in self.consts, f"constant {n['name']} has no weight")
        sig = model.get("signature", {})
        self.inputs = {k.split(":")[0]: v["name"].split(":")[0]
                       for k, v in sig.get("inputs", {}).items()}
        self.outputs = {k: tensor_ref(v["name"]) for k, v in sig.get("outputs", {}).items()}
        require(sorted(self.inputs) == sorted(INPUTS), f"inputs {sorted(self.inputs)}")
        require(sorted(self.outputs) == sorted(OUTPUTS), f"outputs {sorted(self.outputs)}")
        self.nodes = topological(self.nodes)


def tensor_ref(text):
    name, _, index = text.partition(":")
    return name, int(index or 0)


def topological(nodes):
    by_name = {n["name"]: n for n in nodes}
    order, state = [], {}

    def visit(n):
        stack = [(n, False)]
        while stack:
            node, done = stack.pop()
            if done:
                state[node["name"]] = 2
                order.append(node)
                continue
            if state.get(node["name"]) == 2:
                continue
            require(state.get(node["name"]) != 1 or done, "a cycle in the graph")
            state[node["name"]] = 1
            stack.append((node, True))
            for name, _ in node["in"]:
                require(name in by_name, f"input {name} has no node")
                if state.get(name) is None:
                    stack.append((by_name[name], False))

    for n in nodes:
        if state.get(n["name"]) is None:
            visit(n)
    return order
