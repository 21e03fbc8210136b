"""The still-scene hold rule of scripts/demo/wrap_rvm.py's memory_held, written out in numpy
from its description, as the oracle its ONNX nodes are compared against.

The first state's channel HOLD_CHANNEL carries the memory: 0 for none, else 1 + age + share x
the grey picture (240 x 135) the states were last updated from. Where the states have settled
(age = settle) and the grey differs from the stored one by less than still (a 3 x 3 mean of the
magnitude of the difference, edges averaging what lies inside), the kept states stay as they
came in (at most the share most); above moved they are the network's new ones; in between a
blend. A change of cut or more starts the settling again."""
import numpy as np


def box3_mean(x):
    """The 3 x 3 mean of a 2-d map, each edge pixel averaging only the pixels inside."""
    padded = np.pad(x, 1)
    ones = np.pad(np.ones_like(x), 1)
    h, w = x.shape
    total = sum(padded[i:i + h, j:j + w] for i in range(3) for j in range(3))
    count = sum(ones[i:i + h, j:j + w] for i in range(3) for j in range(3))
    return total / count


def resize_linear(x, h, w):
    """Bilinear resize of a 2-d map with half-pixel centres, positions clamped at the edges
    (ONNX Resize, mode linear, half_pixel, no antialiasing)."""
    def axis(n_in, n_out):
        src = np.clip((np.arange(n_out) + 0.5) * (n_in / n_out) - 0.5, 0, n_in - 1)
        lo = np.floor(src).astype(int)
        hi = np.minimum(lo + 1, n_in - 1)
        return lo, hi, src - lo

    y0, y1, fy = axis(x.shape[0], h)
    x0, x1, fx = axis(x.shape[1], w)
    top = x[y0][:, x0] * (1 - fx) + x[y0][:, x1] * fx
    bottom = x[y1][:, x0] * (1 - fx) + x[y1][:, x1] * fx
    return top * (1 - fy[:, None]) + bottom * fy[:, None]


def grey_of(low):
    """The grey picture the rule compares: the channel mean of the network's own resized
    picture (1 x 3 x 270 x 480), averaged over 2 x 2 blocks."""
    g = low[0].astype(np.float64).mean(axis=0)
    return (g[0::2, 0::2] + g[0::2, 1::2] + g[1::2, 0::2] + g[1::2, 1::2]) / 4


def stored(age, grey, share):
    """The memory channel's value for states of this age last updated from grey."""
    return 1.0 + age + share * grey


def what_the_network_reads(r1i, channel, fill):
    """r1i with the memory channel replaced by the constant the network holds there (where
    there is a memory; zero states stay zero)."""
    seen = np.array(r1i, np.float64)
    seen[:, channel] = np.clip(r1i[:, channel], 0, 1) * fill
    return seen


def hold(r1i, low, states_in, net_out, still, moved, settle, cut, most, share, channel, fill,
         kept):
    """The held states out, from the states in, the network's own new states (net_out, from
    what_the_network_reads) and its resized picture. states_in and net_out map "r1".."r4" to
    1 x C x H x W arrays; kept names the states the memory holds. Returns the states out by
    the same names, and the share kept of each pixel at 240 x 135."""
    spare = np.asarray(r1i, np.float64)[0, channel]
    there = np.clip(spare, 0, 1)
    whole = np.floor(spare)
    age = whole - there
    last = (spare - whole) / share
    grey = grey_of(low)
    change = box3_mean(np.abs(grey - last))
    keep = np.clip((moved - change) / (moved - still), 0, most) * np.clip(age - (settle - 1), 0, 1)
    grey_out = grey + (last - grey) * keep
    age_out = np.minimum(age + 1, settle) * (change < cut)
    out = {}
    for s, net in net_out.items():
        net = np.asarray(net, np.float64)
        if s not in kept:
            out[s] = net.copy()
            continue
        state_in = states_in[s] if s != "r1" else what_the_network_reads(states_in[s], channel,
                                                                         fill)
        k = keep if net.shape[2:] == keep.shape else resize_linear(keep, *net.shape[2:])
        out[s] = net + (np.asarray(state_in, np.float64) - net) * k
    out["r1"][0, channel] = stored(age_out, grey_out, share)
    return out, keep
