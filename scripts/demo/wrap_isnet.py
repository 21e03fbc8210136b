#!/usr/bin/python3
"""Wraps the demo salient-object network (an ISNet, input "input" 1x3x1024x1024 normalised as
(pixel - 128) / 256, output "output" 1x1x1024x1024 alpha) into the program's model two file:

  model1.onnx  the single-image interface: 1x3xHxW in -1..1 in, 1x1xHxW alpha out.

Inside, the picture is resized to the network's working size (by default its own 1024 x 1024,
below which its quality collapses), normalised, run, and the network's last upsampling goes
straight to the caller's size before its sigmoid. The package quantises the network's
weights to 8 bits and its activations on the fly (DynamicQuantizeLinear, ConvInteger); here
the weights are expanded back to float32 convolutions, which the runtime's blocked float
kernels run about 1.5 times faster, with the activations no longer rounded. The result is
checked against the quantised network on a fixed picture.

Usage: wrap_isnet.py ISNET.onnx OUT.onnx [--image HxW]
"""
import argparse
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper
from onnx_helpers import Refused, const, make_model, save_model

NATIVE = 1024  # the side the network was exported at; its upsampling sizes are fixed to it
OPSET = 15


def size_arg(text):
    h, w = (int(v) for v in text.lower().split("x"))
    # The network halves its maps six times; other sides would leave its fixed sizes ragged.
    if h <= 0 or w <= 0 or h % 64 or w % 64:
        raise argparse.ArgumentTypeError(f"{text}: both sides must be positive multiples of 64")
    return h, w


def prune_to(graph, output_name):
    """Keeps only the nodes and initializers the named output needs."""
    producer = {o: n for n in graph.node for o in n.output}
    needed, keep, stack = set(), set(), [output_name]
    while stack:
        name = stack.pop()
        if name in needed:
            continue
        needed.add(name)
        node = producer.get(name)
        if node is not None and id(node) not in keep:
            keep.add(id(node))
            stack.extend(i for i in node.input if i)
    nodes = [n for n in graph.node if id(n) in keep]
    inits = [i for i in graph.initializer if i.name in needed]
    del graph.node[:]
    graph.node.extend(nodes)
    del graph.initializer[:]
    graph.initializer.extend(inits)
    del graph.output[:]
    del graph.value_info[:]  # recorded for the native size; stale once sizes change


def float_convs(graph):
    """Replaces every DynamicQuantizeLinear -> ConvInteger -> Cast -> Mul(scale) -> Add(bias)
    chain by one float Conv with the weights (w - zero point) * scale; refuses any other use
    of ConvInteger. Nodes left without consumers are pruned afterwards."""
    inits = {i.name: i for i in graph.initializer}
    producer = {o: n for n in graph.node for o in n.output}
    consumers = {}
    for n in graph.node:
        for i in n.input:
            consumers.setdefault(i, []).append(n)

    def only_consumer(name, op_type):
        users = consumers.get(name, [])
        if len(users) != 1 or users[0].op_type != op_type:
            raise ValueError(f"{name}: expected a single {op_type} after it")
        return users[0]

    replaced = {}
    for conv in [n for n in graph.node if n.op_type == "ConvInteger"]:
        xq, wq, _, wzp = conv.input
        quantize = producer[xq]
        cast = only_consumer(conv.output[0], "Cast")
        mul = only_consumer(cast.output[0], "Mul")
        add = only_consumer(mul.output[0], "Add")
        scales = producer[mul.input[1]]  # x_scale * w_scale
        w_scale = [i for i in scales.input if i in inits]
        bias = producer[add.input[1]]
        if (quantize.op_type != "DynamicQuantizeLinear" or scales.op_type != "Mul" or
                len(w_scale) != 1 or bias.op_type != "Reshape" or bias.input[0] not in inits):
            raise ValueError(f"{conv.name}: not the dynamic quantisation pattern")
        w = numpy_helper.to_array(inits[wq]).astype(np.float32)
        zero = numpy_helper.to_array(inits[wzp]).astype(np.float32).reshape(-1, 1, 1, 1)
        scale = numpy_helper.to_array(inits[w_scale[0]]).astype(np.float32).reshape(-1, 1, 1, 1)
        weight = wq + "/float"
        graph.initializer.append(numpy_helper.from_array((w - zero) * scale, weight))
        node = helper.make_node("Conv", [quantize.input[0], weight, bias.input[0]],
                                [add.output[0]], name=conv.name + "/float")
        node.attribute.extend(conv.attribute)
        replaced[id(add)] = node
    nodes = [replaced.get(id(n), n) for n in graph.node]
    del graph.node[:]
    graph.node.extend(nodes)  # each Conv sits where its Add was: still in order


def network_body(isnet, work_h, work_w, quantized=False):
    """The network's graph, cut to its main alpha and rescaled to work_h x work_w.
    Returns the graph and the final Resize node (the caller sets its target size)."""
    graph = onnx.GraphProto()
    graph.CopyFrom(isnet.graph)
    if not quantized:
        float_convs(graph)
    prune_to(graph, "output")
    inits = {i.name: i for i in graph.initializer}
    sigmoid = next(n for n in graph.node if n.output[0] == "output")
    final = next(n for n in graph.node if n.output[0] == sigmoid.input[0])
    assert final.op_type == "Resize", "unexpected network layout"
    for node in graph.node:
        if node.op_type != "Resize" or node is final:
            continue
        sizes = numpy_helper.to_array(inits[node.input[3]]).copy()
        assert sizes[2] * work_h % NATIVE == 0 and sizes[3] * work_w % NATIVE == 0
        sizes[2] = sizes[2] * work_h // NATIVE
        sizes[3] = sizes[3] * work_w // NATIVE
        inits[node.input[3]].CopyFrom(numpy_helper.from_array(sizes, node.input[3]))
    for node in graph.node:
        node.input[:] = ["isnet/input" if i == "input" else i for i in node.input]
    del graph.input[:]
    sigmoid.output[0] = "pha"
    return graph, final


def front(src, work_h, work_w, scale, shift):
    """Nodes and constants that resize src to the working size and map it to the network's
    (pixel - 128) / 256, given as value * scale + shift."""
    nodes = [
        helper.make_node("Resize", [src, "", "", "wrap/work_size"], ["wrap/resized"],
                         mode="linear", coordinate_transformation_mode="half_pixel"),
        helper.make_node("Mul", ["wrap/resized", "wrap/scale"], ["wrap/scaled"]),
        helper.make_node("Add", ["wrap/scaled", "wrap/shift"], ["isnet/input"]),
    ]
    inits = [
        const("wrap/work_size", [1, 3, work_h, work_w], np.int64),
        const("wrap/scale", scale, np.float32),
        const("wrap/shift", shift, np.float32),
    ]
    return nodes, inits


def prepend(graph, nodes, inits):
    body = list(graph.node)
    del graph.node[:]
    graph.node.extend(nodes + body)  # keeps the graph topologically sorted
    graph.initializer.extend(inits)


def finish(isnet, graph):
    used = {i for n in graph.node for i in n.input}
    inits = [i for i in graph.initializer if i.name in used]  # e.g. the replaced final size
    del graph.initializer[:]
    graph.initializer.extend(inits)
    return make_model(graph, OPSET, "wrap_isnet", ir_version=isnet.ir_version)


def image_model(isnet, work_h, work_w, quantized=False):
    graph, final = network_body(isnet, work_h, work_w, quantized)
    final.input[3] = "wrap/alpha_size"
    # src is -1..1: pixel = 127.5 * (src + 1).
    nodes, inits = front("src", work_h, work_w, 127.5 / 256.0, -0.5 / 256.0)
    nodes += [
        helper.make_node("Shape", ["src"], ["wrap/hw"], start=2),
        helper.make_node("Concat", ["wrap/one_one", "wrap/hw"], ["wrap/alpha_size"], axis=0),
    ]
    inits.append(const("wrap/one_one", [1, 1], np.int64))
    prepend(graph, nodes, inits)
    f32 = TensorProto.FLOAT
    graph.input.extend([helper.make_tensor_value_info("src", f32, [1, 3, "H", "W"])])
    graph.output.extend([helper.make_tensor_value_info("pha", f32, [1, 1, "H", "W"])])
    graph.name = "demo_image_matting"
    return finish(isnet, graph)


def check_against_quantized(model, quantized):
    """Both mattes of a fixed photograph (imageio's astronaut portrait) must agree."""
    import imageio
    import onnxruntime as ort
    from PIL import Image

    options = ort.SessionOptions()
    options.intra_op_num_threads = len(os.sched_getaffinity(0))
    path = os.path.join(os.path.dirname(imageio.__file__), "resources/images/astronaut.png")
    with Image.open(path) as photo:
        rgb = np.asarray(photo.convert("RGB").resize((384, 384), Image.BILINEAR), np.float32)
    picture = np.ascontiguousarray((rgb / 127.5 - 1.0).transpose(2, 0, 1)[None])
    mattes = [ort.InferenceSession(m.SerializeToString(), options,
                                   providers=["CPUExecutionProvider"]).run(None, {"src": picture})[0]
              for m in (model, quantized)]
    mean = float(np.abs(mattes[0] - mattes[1]).mean())
    inside = [m > 0.5 for m in mattes]
    iou = (inside[0] & inside[1]).sum() / max((inside[0] | inside[1]).sum(), 1)
    if not (mean <= 5e-3 and iou >= 0.99):
        raise Refused(f"wrap_isnet: float weights differ from the quantised network "
                      f"(mean {mean:g}, IoU {iou:.4f})")
    return mean, iou


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("isnet")
    parser.add_argument("out")
    parser.add_argument("--image", type=size_arg, default=(NATIVE, NATIVE),
                        help="working size HxW")
    args = parser.parse_args(argv)
    isnet = onnx.load(args.isnet)
    model = image_model(isnet, *args.image)
    try:
        mean, iou = check_against_quantized(model, image_model(isnet, *args.image,
                                                               quantized=True))
    except Refused as e:
        sys.exit(str(e))
    save_model(model, args.out)
    print(f"wrap_isnet: {args.out} written; against the quantised network: mean difference "
          f"{mean:.2g}, IoU {iou:.4f}")


if __name__ == "__main__":
    main(sys.argv[1:])
