"""Small pieces every model script here needs: a named constant, a model checked as it is made,
and a model written whole or not at all."""
import os

import numpy as np
import onnx
from onnx import helper, numpy_helper


def const(name, values, dtype=np.float32):
    """An initializer of that name holding values."""
    return numpy_helper.from_array(np.asarray(values, dtype=dtype), name)


def make_model(graph, opset, producer, ir_version=None):
    """The model of graph at the default domain's opset, checked in full (shapes and types)."""
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)],
                              producer_name=producer)
    if ir_version is not None:
        model.ir_version = ir_version
    onnx.checker.check_model(model, full_check=True)
    return model


def save_model(model, path):
    """Writes model to path through a temporary file: never a half-written model behind."""
    tmp = path + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, path)


class Refused(Exception):
    """A model a script will not make: its input is not what the script knows, or the result
    fails the script's own check. The message names the script."""
