#!/usr/bin/python3
"""Foreground colour from a picture and its alpha, as ONNX nodes any wrapper can add to its
graph, for networks that give an alpha but no foreground of their own.

The estimate is blur fusion (Forte and Pitie, "Approximate Fast Foreground Colour
Estimation", 2021): the foreground and background colours near each pixel are box means of
the alpha-weighted and (1 - alpha)-weighted picture, and the pixel's own colour is split
between them:

  F = blurF + a (I - a blurF - (1 - a) blurB)  =  I + (1 - a) ((blurF - I) + a (blurF - blurB))

run twice, first with a wide box (the paper's 90 pixels) and then a narrow one (6 pixels)
on the first pass's F and blurB. The means are smooth, so each pass runs at a reduced size,
G = blurF + a (blurF - blurB) too, and only G is resized to the picture's size for the final
split; written in the second form, F is exactly I where alpha is 1. Where alpha is 0, F is
the nearby foreground's colour, which no composite shows.

  nodes, inits = foreground_nodes("src", "pha", "fgr", 720, 1280)

Usage: foreground.py OUT.onnx [HEIGHT WIDTH] writes the estimate alone, inputs "src"
1x3xHxW and "pha" 1x1xHxW (0..1), output "fgr" 1x3xHxW, for tests and timing, after a
self-check on a picture of known colours (it needs `onnxruntime`'s Python module).
"""
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper
from onnx_helpers import Refused, make_model, save_model

# (size divisor, box radius at that size) of the two passes: 1/8 with an 11-pixel box is the
# paper's 90-pixel one; 1/4 with a 3-pixel box a 12-pixel one, close to the paper's 6 in error
# at a quarter of the cost of the half size.
PASSES = ((8, 5), (4, 1))
EPS = 1e-5  # keeps the means' divisions finite where one side has no weight at all
OPSET = 15


class Nodes:
    """Nodes and constants of a graph under construction, named under prefix; the wrappers
    build theirs with it too."""

    def __init__(self, prefix):
        self.prefix, self.nodes, self.inits = prefix, [], []

    def name(self, n):
        return self.prefix + n

    def init(self, name, values, dtype=np.float32):
        name = self.name(name)
        self.inits.append(numpy_helper.from_array(np.asarray(values, dtype=dtype), name))
        return name

    def op(self, op_type, inputs, output, final=False, **attrs):
        output = output if final else self.name(output)
        self.nodes.append(helper.make_node(op_type, inputs, [output], name=output, **attrs))
        return output

    def shrink(self, x, k, out):
        """The area mean over k x k blocks."""
        if k == 1:
            return x
        return self.op("AveragePool", [x], out, kernel_shape=[k, k], strides=[k, k])

    def grow(self, x, shape, out):
        size = self.init(out + "/size", shape, np.int64)
        return self.op("Resize", [x, "", "", size], out, mode="linear",
                       coordinate_transformation_mode="half_pixel")

    def box(self, x, radius, out):
        """Mean over a (2r+1) square, edges averaging only what lies inside, as two 1-d
        passes."""
        k = 2 * radius + 1
        rows = self.op("AveragePool", [x], out + "/rows", kernel_shape=[1, k],
                       pads=[0, radius, 0, radius], count_include_pad=0)
        return self.op("AveragePool", [rows], out, kernel_shape=[k, 1],
                       pads=[radius, 0, radius, 0], count_include_pad=0)

    def channels(self, x, first, last, out):
        starts = self.init(out + "/starts", [first], np.int64)
        ends = self.init(out + "/ends", [last], np.int64)
        axes = self.init(out + "/axes", [1], np.int64)
        return self.op("Slice", [x, starts, ends, axes], out)


def _means(g, alpha, fore, back, radius, tag):
    """blurF and blurB: the box means of fore weighted by alpha and of back by 1 - alpha."""
    one, eps = g.init(tag + "/one", 1.0), g.init(tag + "/eps", EPS)
    rest = g.op("Sub", [one, alpha], tag + "/rest")
    stack = g.op("Concat", [alpha, g.op("Mul", [fore, alpha], tag + "/fa"),
                            g.op("Mul", [back, rest], tag + "/br")], tag + "/stack", axis=1)
    m = g.box(stack, radius, tag + "/means")
    m_a = g.channels(m, 0, 1, tag + "/m_a")
    m_fa = g.channels(m, 1, 4, tag + "/m_fa")
    m_br = g.channels(m, 4, 7, tag + "/m_br")
    blur_f = g.op("Div", [m_fa, g.op("Add", [m_a, eps], tag + "/m_a_eps")], tag + "/blur_f")
    blur_b = g.op("Div", [m_br, g.op("Add", [g.op("Sub", [one, m_a], tag + "/m_r"), eps],
                                      tag + "/m_r_eps")], tag + "/blur_b")
    return blur_f, blur_b


def _split(g, image, alpha, coarse_alpha, blur_f, blur_b, out, shape, exact, final=False):
    """F = I + (1 - a) (G - I), G = blurF + a (blurF - blurB), at shape from means of a smaller
    size. exact: the means are brought to shape first (the paper's form, whose resizes cost
    most of the estimate at a frame's size); otherwise G is made at the means' own size with
    that size's alpha, coarse_alpha, and only G is resized. F is clamped to 0..1."""
    tag = out if not final else "final"
    one = g.init(tag + "/one", 1.0)
    clip = [g.init(tag + "/zero", 0.0), one]
    if exact:
        blur_f = g.grow(blur_f, shape, tag + "/blur_f")
        blur_b = g.grow(blur_b, shape, tag + "/blur_b")
        coarse_alpha = alpha
    gap = g.op("Mul", [coarse_alpha, g.op("Sub", [blur_f, blur_b], tag + "/fb")], tag + "/gap")
    mix = g.op("Add", [blur_f, gap], tag + "/g")
    if not exact:
        mix = g.grow(mix, shape, tag + "/g_full")
    rest = g.op("Sub", [one, alpha], tag + "/rest")
    step = g.op("Mul", [rest, g.op("Sub", [mix, image], tag + "/lean")], tag + "/step")
    return g.op("Clip", [g.op("Add", [image, step], tag + "/f_raw")] + clip, out, final=final)


def foreground_nodes(image, alpha, out, height, width, prefix="fg/", passes=PASSES,
                     exact=False):
    """Nodes and initialisers computing out (1x3xHxW) from image (1x3xHxW, 0..1) and alpha
    (1x1xHxW, 0..1); every name they add starts with prefix, except out. height and width
    must be divisible by every pass's divisor."""
    for k, _ in passes:
        if height % k or width % k:
            raise ValueError(f"foreground: {height} x {width} is not divisible by {k}")
    g = Nodes(prefix)
    # Each pass's picture and alpha, from the finest reduced size down, as area means.
    pics, alphas, done = {1: image}, {1: alpha}, 1
    for k in sorted({k for k, _ in passes}):
        pics[k] = g.shrink(pics[done], k // done, f"image_{k}")
        alphas[k] = g.shrink(alphas[done], k // done, f"alpha_{k}")
        done = k

    fore = back = pics[passes[0][0]]
    blur_f = blur_b = None
    for n, (k, radius) in enumerate(passes):
        if n:
            # The previous pass's F and blurB are this pass's foreground and background.
            shape, below = [1, 3, height // k, width // k], alphas[passes[n - 1][0]]
            fore = _split(g, pics[k], alphas[k], below, blur_f, blur_b, f"p{n}/fore", shape,
                          exact)
            back = g.grow(blur_b, shape, f"p{n}/back")
        blur_f, blur_b = _means(g, alphas[k], fore, back, radius, f"p{n + 1}")
    _split(g, image, alpha, alphas[passes[-1][0]], blur_f, blur_b, out,
           [1, 3, height, width], exact, final=True)
    return g.nodes, g.inits


def foreground_model(height=720, width=1280, passes=PASSES, exact=False):
    """The estimate alone: "src", "pha" in, "fgr" out."""
    nodes, inits = foreground_nodes("src", "pha", "fgr", height, width, passes=passes,
                                    exact=exact)
    f32 = TensorProto.FLOAT
    graph = helper.make_graph(
        nodes, "foreground_estimate",
        [helper.make_tensor_value_info("src", f32, [1, 3, height, width]),
         helper.make_tensor_value_info("pha", f32, [1, 1, height, width])],
        [helper.make_tensor_value_info("fgr", f32, [1, 3, height, width])], inits)
    return make_model(graph, OPSET, "foreground", ir_version=8)


def scene(height, width, seed=3):
    """A picture made of known colours: (I, F, B, alpha), a textured warm figure with a 15
    pixel ramp and thin half-transparent strands over a striped cool background."""
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:height, 0:width].astype(np.float32)
    fore = np.stack([0.75 + 0.15 * np.sin(xx / 37), 0.5 + 0.1 * np.cos(yy / 23),
                     0.35 + 0.1 * np.sin((xx + yy) / 51)])
    back = np.stack([0.1 + 0.1 * np.sin(xx / 9), 0.55 + 0.3 * (np.sin(xx / 61) > 0),
                     0.85 + 0.1 * np.cos(yy / 17)])
    fore = np.clip(fore + 0.04 * rng.standard_normal(fore.shape), 0, 1)
    back = np.clip(back + 0.04 * rng.standard_normal(back.shape), 0, 1)
    cy, cx, ry, rx = 0.58 * height, 0.5 * width, 0.36 * height, 0.23 * width
    inside = (1 - np.sqrt((xx - cx) ** 2 / rx ** 2 + (yy - cy) ** 2 / ry ** 2)) * min(rx, ry)
    alpha = np.clip(0.5 + inside / 15, 0, 1)
    for angle in rng.uniform(1.05 * np.pi, 1.95 * np.pi, 30):
        x0, y0 = cx + 0.95 * rx * np.cos(angle), cy + 0.95 * ry * np.sin(angle)
        dx, dy = 0.2 * rx * np.cos(angle), 0.2 * ry * np.sin(angle)
        t = np.clip(((xx - x0) * dx + (yy - y0) * dy) / (dx * dx + dy * dy), 0, 1)
        strand = np.clip(0.6 - np.hypot(xx - x0 - t * dx, yy - y0 - t * dy) / 1.5, 0, 0.6)
        alpha = np.maximum(alpha, strand)
    picture = alpha * fore + (1 - alpha) * back
    return tuple(v.astype(np.float32) for v in (picture, fore, back, alpha))


def self_check(height=360, width=640):
    """On a picture of known colours the estimate lies in 0..1, is the picture where alpha is
    1, and carries less than half the picture's error into composites in the ramp. Returns
    the composite errors of the estimate and of the picture itself."""
    import onnxruntime as ort

    options = ort.SessionOptions()
    options.intra_op_num_threads = 2
    session = ort.InferenceSession(foreground_model(height, width).SerializeToString(), options,
                                   providers=["CPUExecutionProvider"])
    picture, fore, _back, alpha = scene(height, width)
    got = session.run(None, {"src": picture[None], "pha": alpha[None, None]})[0][0]
    if got.min() < 0 or got.max() > 1:
        raise Refused("foreground: the estimate leaves 0..1")
    if not np.array_equal(got[:, alpha == 1], picture[:, alpha == 1]):
        raise Refused("foreground: the estimate is not the picture where alpha is 1")
    band = (alpha > 0.02) & (alpha < 0.98)
    errors = [(alpha * np.abs(f - fore).mean(axis=0))[band].mean() for f in (got, picture)]
    if not errors[0] < 0.5 * errors[1]:
        raise Refused(f"foreground: the estimate keeps the background ({errors[0]:g} vs "
                      f"{errors[1]:g})")
    return errors


def main(argv):
    if len(argv) not in (1, 3):
        sys.exit(__doc__)
    size = (int(argv[1]), int(argv[2])) if len(argv) == 3 else (720, 1280)
    try:
        self_check()
    except Refused as e:
        sys.exit(str(e))
    save_model(foreground_model(*size), argv[0])
    print(f"foreground: {argv[0]} written")


if __name__ == "__main__":
    main(sys.argv[1:])
