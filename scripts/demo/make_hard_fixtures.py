#!/usr/bin/python3
"""Makes the hard-footage fixtures of model one from the sample pictures (public domain and
CC0), their hand-drawn person outlines and shapes drawn here, so every true mask is known
exactly. Each shows one fault of a matting network on real footage:

- sign_walk, table_edge: a person moving behind an opaque sign, behind a table's edge (mask:
  the visible person); glass_group_pan: three people behind a glass tabletop, panned (mask:
  the people, seen through the glass).
- dark_pan_hopper_g3, dark_pan_camera_g2: pans down a person with the picture darkened
  (gamma 3 and 2); backlit: a darkened person drifting before a bright window.
- small_people: four people at 2 to 5 % of the frame under a slow zoom, their bodies cut
  by the frame's lower edge.
- entry_edge: a person sliding in from the frame's edge, then held; entry_fast_pan: the
  camera panning 71 px a frame onto a person, then stopping.
- cut_groups: a hard cut between two groups, the second held.
- dark_hair: a dark-capped person drifting before a dark wall, then held.
- held_ball, held_cup, held_phone (pictures): a person holding an object, which counts as
  foreground; sign_picture, backlit_picture, small_picture, dark_hair_picture: the clips'
  first frames as pictures.

Clip frames carry fresh sensor noise (sigma 2 levels), so a held frame is not a repeated one.
Every frame is 1280 x 720. It writes OUT_DIR/fixtures.json (per clip also "entry", the first
and last frames in which a person comes into view, and "still", the first and last frames of
each stretch where the camera and the people stand still after moving) and, per fixture,
OUT_DIR/NAME/NNN.jpg (clips) or NNN.png (pictures) with NNN.mask.png: 255 the person, 192 a
held object (foreground), 0 the rest. Deterministic: the same files on every run.

Usage: make_hard_fixtures.py SAMPLES_DIR OUT_DIR
"""
import json
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_fixtures as base  # the sibling generator's cut-outs and walls

W, H = base.W, base.H
NOISE = 2.0 / 255.0
OBJECT = 192


def noisy(rgb, rng):
    """The frame with fresh sensor noise; as it is without a generator (a picture)."""
    if rng is None:
        return rgb
    return np.clip(rgb + rng.normal(0.0, NOISE, rgb.shape).astype(np.float32), 0, 1)


def board(width, height, colour, stripes):
    """An opaque sign: a flat board with a dark frame and rows of dark 'lettering'."""
    rgb = np.broadcast_to(np.array(colour, np.float32), (height, width, 3)).copy()
    rgb[:8], rgb[-8:], rgb[:, :8], rgb[:, -8:] = 0.15, 0.15, 0.15, 0.15
    for row in range(stripes):
        y = 30 + row * (height - 60) // max(stripes, 1)
        rgb[y:y + 18, 40:width - 40 - 60 * (row % 2)] = (0.12, 0.10, 0.25)
    return rgb


class Writer(base.Writer):
    def write_clip(self, name, about, frames, entry=None, still=()):
        base.Writer.write(self, name, "clip", about, frames)
        entry_meta = {"entry": list(entry)} if entry else {}
        self.fixtures[-1].update(entry_meta, still=[list(s) for s in still])


def mask_with_object(alpha, obj):
    mask = np.where(alpha >= 0.5, 255, 0).astype(np.uint8)
    mask[obj >= 0.5] = OBJECT
    return mask


class ObjectWriter(Writer):
    """Pictures whose ignore plane is a held object, written as foreground (192)."""

    def write_object(self, name, about, rgb, alpha, obj):
        folder = os.path.join(self.out, name)
        os.makedirs(folder, exist_ok=True)
        Image.fromarray(base.to_u8(rgb), "RGB").save(os.path.join(folder, "000.png"),
                                                     compress_level=3)
        Image.fromarray(mask_with_object(alpha, obj), "L").save(
            os.path.join(folder, "000.mask.png"))
        self.fixtures.append({"name": name, "kind": "picture", "frames": 1, "ext": "png",
                              "about": about})


_WALLS = {}


def scene(samples, tone, blur=4):
    """A wall, made once per look (blurring the bricks is the generator's slowest step)."""
    key = (samples, tuple(tone), blur)
    if key not in _WALLS:
        _WALLS[key] = base.wall(samples, tone, blur)
    return _WALLS[key].copy()


BRICK = [(0.55, 0.30), (0.45, 0.25), (0.40, 0.20)]
DARK_BRICK = [(0.10, 0.04), (0.09, 0.035), (0.09, 0.04)]


def sign_walk(samples, person, rng):
    sign = board(420, 300, (0.92, 0.88, 0.70), 4)
    cut = base.stand(person, 650)
    frames = []
    for i in range(28):
        rgb = scene(samples, BRICK)
        truth = np.zeros((H, W), np.float32)
        x = 330 + 9 * min(i, 16)  # walks 16 frames, then stands
        base.place(rgb, truth, cut, x, H)
        top, left = 380, 470
        rgb[top:top + 300, left:left + 420] = sign[:H - top]
        truth[top:top + 300, left:left + 420] = 0.0
        frames.append((noisy(rgb, rng), truth, np.zeros_like(truth)))
    return frames


def table_edge(samples, person, rng):
    wide = np.ascontiguousarray(np.tile(scene(samples, BRICK), (1, 2, 1))[:, :W + 200])
    truth_wide = np.zeros(wide.shape[:2], np.float32)
    cut = base.stand(person, 690)
    base.place(wide, truth_wide, cut, 420, H)
    top = 470
    grain = 0.05 * np.sin(np.linspace(0, 90, wide.shape[1], dtype=np.float32))[None, :, None]
    wide[top:] = np.array([0.42, 0.26, 0.14], np.float32) + grain
    wide[top:top + 6] = (0.75, 0.62, 0.45)  # the lit front edge
    truth_wide[top:] = 0.0
    frames = []
    for i in range(28):
        x = 8 * min(i, 20)  # pans 20 frames, then holds
        frames.append((noisy(wide[:, x:x + W], rng), truth_wide[:, x:x + W],
                       np.zeros((H, W), np.float32)))
    return frames


def glass_group_pan(samples, people, rng):
    canvas, truth = base.group_canvas(people, samples, W + 360, 640)
    top = int(H * 0.6)
    tint = np.array([0.55, 0.78, 0.74], np.float32)
    streaks = 0.04 * np.sin(np.linspace(0, 60, canvas.shape[1], dtype=np.float32))[None, :, None]
    canvas[top:] = 0.55 * canvas[top:] + 0.45 * tint + streaks
    canvas[top:top + 4] = 0.3 * canvas[top:top + 4] + 0.7
    canvas = np.clip(canvas, 0, 1)
    frames = []
    for i in range(26):
        x = 18 * min(i, 20)
        frames.append((noisy(canvas[:, x:x + W], rng), truth[:, x:x + W],
                       np.zeros((H, W), np.float32)))
    return frames


def dark_pan(person, share, gamma, rng):
    frames = []
    for rgb, alpha, ignore in base.pan(person, share):
        frames.append((noisy(np.power(rgb, gamma), rng), alpha, ignore))
    return frames


def backlit(person, rng, frames_n=24):
    ys = np.linspace(0.0, 1.0, H, dtype=np.float32)[:, None, None]
    window = np.clip(np.array([0.93, 0.95, 1.0], np.float32) - 0.25 * ys * ys, 0, 1)
    window = np.broadcast_to(window, (H, W, 3)).copy()
    window[:, 600:630] = 0.35  # the window's frame
    rgb_cut, alpha_cut = base.stand(person, 620)
    dark = (0.55 * np.power(rgb_cut, 2.2), alpha_cut)
    frames = []
    for i in range(frames_n):
        rgb = window.copy()
        truth = np.zeros((H, W), np.float32)
        base.place(rgb, truth, dark, 380 + 5 * min(i, 12), H)
        frames.append((noisy(rgb, rng), truth, np.zeros_like(truth)))
    return frames


def small_people(samples, people, rng):
    frames = []
    heights = (240, 290, 340, 265)
    cuts = {}
    for i in range(24):
        zoom = 1.0 - 0.2 * min(i, 16) / 16.0  # zooms out 16 frames, then holds
        rgb = scene(samples, [(0.45, 0.25), (0.50, 0.28), (0.55, 0.33)], 5)
        truth = np.zeros((H, W), np.float32)
        xs = (120, 420, 720, 1000)
        for k, (p, h, x) in enumerate(zip(people, heights, xs)):
            if (k, round(h * zoom)) not in cuts:
                cuts[(k, round(h * zoom))] = base.stand(p, round(h * zoom))
            cut = cuts[(k, round(h * zoom))]
            cx = round(W / 2 + (x - W / 2) * zoom)
            base.place(rgb, truth, cut, cx, H)  # cut by the frame, as people standing are
        frames.append((noisy(rgb, rng), truth, np.zeros_like(truth)))
    return frames


def entry_edge(samples, person, rng):
    cut = base.stand(person, 640)
    width = cut[1].shape[1]
    frames = []
    stop = W - width - 120
    for i in range(26):
        rgb = scene(samples, BRICK)
        truth = np.zeros((H, W), np.float32)
        base.place(rgb, truth, cut, max(W - 45 * (i + 1), stop), H)
        frames.append((noisy(rgb, rng), truth, np.zeros_like(truth)))
    last_move = next(i for i in range(26) if W - 45 * (i + 1) <= stop)
    return frames, last_move


def entry_fast_pan(samples, person, rng):
    step = 71
    moving = 14
    world = np.ascontiguousarray(np.tile(scene(samples, BRICK, 2), (1, 3, 1)))
    truth_world = np.zeros(world.shape[:2], np.float32)
    cut = base.stand(person, 660)
    base.place(world, truth_world, cut, step * moving + 300, H)
    frames = []
    for i in range(24):
        x = step * min(i, moving)
        frames.append((noisy(world[:, x:x + W], rng), truth_world[:, x:x + W],
                       np.zeros((H, W), np.float32)))
    return frames


def cut_groups(samples, first, second, rng):
    a, ta = base.group_canvas(first, samples, W, 560)
    b = scene(samples, [(0.30, 0.45), (0.30, 0.40), (0.35, 0.30)], 3)
    tb = np.zeros((H, W), np.float32)
    cuts = [base.stand(p, h) for p, h in zip(second, (660, 600))]
    base.place(b, tb, cuts[0], 200, H)
    base.place(b, tb, cuts[1], 720, H)
    frames = []
    for i in range(24):
        rgb, truth = (a, ta) if i < 8 else (b, tb)
        frames.append((noisy(rgb, rng), truth, np.zeros((H, W), np.float32)))
    return frames


def dark_hair(samples, person, rng):
    cut = base.stand(person, 660)
    frames = []
    for i in range(24):
        rgb = scene(samples, DARK_BRICK, 3)
        truth = np.zeros((H, W), np.float32)
        base.place(rgb, truth, cut, 380 + 4 * min(i, 10), H)
        frames.append((noisy(rgb, rng), truth, np.zeros_like(truth)))
    return frames


def ball(radius):
    yy, xx = np.mgrid[-radius:radius + 1, -radius:radius + 1].astype(np.float32)
    r = np.sqrt(xx * xx + yy * yy) / radius
    alpha = np.clip((1.0 - r) * radius + 0.5, 0, 1)
    shade = np.clip(0.35 + 0.65 * np.sqrt(np.clip(1 - r * r, 0, 1)) - 0.25 * (xx + yy) / radius,
                    0.1, 1.0)
    rgb = shade[..., None] * np.array([0.95, 0.45, 0.10], np.float32)
    return np.clip(rgb, 0, 1), alpha


def phone(width, height):
    rgb = np.full((height, width, 3), 0.08, np.float32)
    rgb[10:-18, 6:-6] = (0.25, 0.45, 0.85)
    alpha = np.ones((height, width), np.float32)
    for cy, cx in ((0, 0), (0, width - 1), (height - 1, 0), (height - 1, width - 1)):
        yy, xx = np.mgrid[0:height, 0:width]
        alpha[(np.abs(yy - cy) < 10) & (np.abs(xx - cx) < 10)
              & ((yy - (cy + (10 if cy == 0 else -10))) ** 2
                 + (xx - (cx + (10 if cx == 0 else -10))) ** 2 > 100)] = 0.0
    return rgb, alpha


def cup(samples):
    """The espresso cup of coffee.png (CC0) cut out along drawn ellipses."""
    image = Image.open(os.path.join(samples, "coffee.png")).convert("RGB")
    rgb = np.asarray(image, np.float32) / 255.0
    h, w = rgb.shape[:2]
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    rim = ((xx - 290) / 118) ** 2 + ((yy - 112) / 92) ** 2 <= 1
    body = (xx >= 180) & (xx <= 400) & (yy >= 112) & (yy <= 262) \
        & (np.abs(xx - 290) <= 110 - 20 * np.clip((yy - 200) / 62, 0, 1))
    foot = ((xx - 290) / 90) ** 2 + ((yy - 262) / 26) ** 2 <= 1
    handle = ((xx - 228) / 30) ** 2 + ((yy - 268) / 36) ** 2 <= 1
    alpha = (rim | body | foot | handle).astype(np.float32)
    ys, xs = np.nonzero(alpha)
    box = (slice(ys.min(), ys.max() + 1), slice(xs.min(), xs.max() + 1))
    return np.ascontiguousarray(rgb[box]), np.ascontiguousarray(alpha[box])


def scaled(rgb, alpha, height):
    size = (max(1, round(alpha.shape[1] * height / alpha.shape[0])), height)
    return (np.clip(base.resized(rgb, size, Image.LANCZOS), 0, 1),
            np.clip(base.resized(alpha, size, Image.BILINEAR), 0, 1))


def held(samples, person, obj, x, y):
    """A person over a wall holding obj (rgb, alpha) with its top-left at (x, y) of the frame:
    the object in front, counted as foreground."""
    rgb = scene(samples, BRICK)
    truth = np.zeros((H, W), np.float32)
    cut = base.stand(person, 680)
    base.place(rgb, truth, cut, (W - cut[1].shape[1]) // 2, H)
    objects = np.zeros((H, W), np.float32)
    base.place(rgb, objects, obj, x, y + obj[1].shape[0])
    truth[objects >= 0.5] = 0.0
    return rgb, truth, objects


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    samples, out = argv
    with open(base.MASKS) as f:
        entries = json.load(f)["pictures"]
    people = {name: base.Person(samples, name, entry) for name, entry in entries.items()}
    astronaut, hopper, camera = (people[n] for n in
                                 ("astronaut.png", "grace_hopper.jpg", "camera.png"))
    mirrored = base.Person.__new__(base.Person)
    mirrored.name, mirrored.rgb = "astronaut.png mirrored", astronaut.rgb[:, ::-1].copy()
    mirrored.alpha, mirrored.ignore = astronaut.alpha[:, ::-1].copy(), astronaut.ignore
    rng = np.random.default_rng(20270104)
    w = ObjectWriter(out)

    clips = {}
    clips["sign_walk"] = ("camera.png walking behind an opaque sign, then standing",
                          sign_walk(samples, camera, rng), None, [(17, 27)])
    clips["table_edge"] = ("astronaut.png behind a table's edge, panned, then held",
                           table_edge(samples, astronaut, rng), None, [(21, 27)])
    clips["glass_group_pan"] = ("three people behind a glass tabletop, panned, then held",
                                glass_group_pan(samples, [astronaut, hopper, camera], rng),
                                None, [(21, 25)])
    clips["dark_pan_hopper_g3"] = ("the pan down grace_hopper.jpg darkened (gamma 3)",
                                   dark_pan(hopper, 0.85, 3.0, rng), None,
                                   [(base.PAN_HOLD_START + base.PAN_MOVE,
                                     base.PAN_HOLD_START + base.PAN_MOVE + base.PAN_HOLD_END - 1)])
    clips["dark_pan_camera_g2"] = ("the pan down camera.png darkened (gamma 2)",
                                   dark_pan(camera, 0.62, 2.0, rng), None,
                                   [(base.PAN_HOLD_START + base.PAN_MOVE,
                                     base.PAN_HOLD_START + base.PAN_MOVE + base.PAN_HOLD_END - 1)])
    clips["backlit"] = ("grace_hopper.jpg darkened before a bright window, drifting, then held",
                        backlit(hopper, rng), None, [(13, 23)])
    clips["small_people"] = ("four people at 2-5 % of the frame under a zoom out, then held",
                             small_people(samples, [camera, astronaut, hopper, mirrored], rng),
                             None, [(17, 23)])
    frames, last_move = entry_edge(samples, hopper, rng)
    clips["entry_edge"] = ("grace_hopper.jpg sliding in from the right edge, then held",
                           frames, (0, last_move), [(last_move + 1, len(frames) - 1)])
    clips["entry_fast_pan"] = ("the camera panning 71 px a frame onto camera.png, then stopping",
                               entry_fast_pan(samples, camera, rng), (4, 14), [(15, 23)])
    clips["cut_groups"] = ("a hard cut from one group to another, held",
                           cut_groups(samples, [astronaut, hopper, camera], [mirrored, hopper],
                                      rng), None, [(9, 23)])
    clips["dark_hair"] = ("grace_hopper.jpg (dark cap) before a dark wall, drifting, then held",
                          dark_hair(samples, hopper, rng), None, [(11, 23)])
    for name, (about, frames, entry, still) in clips.items():
        w.write_clip(name, about, frames, entry, still)

    # The clips' first frames as pictures, without the noise.
    quiet = None
    for name, frame in (("sign_picture", sign_walk(samples, camera, quiet)[0]),
                        ("backlit_picture", backlit(hopper, quiet, 1)[0]),
                        ("small_picture", small_people(samples, [camera, astronaut, hopper,
                                                                 mirrored], quiet)[16]),
                        ("dark_hair_picture", dark_hair(samples, hopper, quiet)[0])):
        w.write(name, "picture", f"{name[:-8]}'s frame as a picture", [frame])

    rgb, truth, obj = held(samples, hopper, ball(70), 470, 470)
    w.write_object("held_ball", "grace_hopper.jpg holding a ball before her", rgb, truth, obj)
    rgb, truth, obj = held(samples, astronaut, scaled(*cup(samples), 170), 800, 430)
    w.write_object("held_cup", "astronaut.png holding a cup out to the side", rgb, truth, obj)
    rgb, truth, obj = held(samples, camera, phone(90, 180), 720, 330)
    w.write_object("held_phone", "camera.png holding a phone up", rgb, truth, obj)
    w.finish()


if __name__ == "__main__":
    main(sys.argv[1:])
