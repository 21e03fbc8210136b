#!/usr/bin/python3
"""Makes the quality fixtures of the demo weights from the sample pictures and their hand-drawn
person outlines (tests/demo/person_masks.json), where the true person mask is known exactly:

- pan_*: a crop window moving down a picture until the face has left the frame, so the clip
  ends on a body without its face (mask: the crop of the outline).
- group, group_pan: the people cut out along their outlines and stood side by side over a
  wall; the pan moves along the group, so people are cut by the frame's edge (mask: union).
- glass_*: a person behind a tinted, partly transparent pane over the lower body (mask: the
  person, unchanged, since the person is still the person).
- hair_*: a person over a flat background of contrasting colour, around the hair above all.

Every frame is 1280 x 720. It writes OUT_DIR/fixtures.json and, per fixture, OUT_DIR/NAME/
NNN.jpg (clips) or NNN.png (pictures) with NNN.mask.png beside each: 255 the person, 128 left
out of the score (objects the person holds), 0 the rest.

Usage: make_fixtures.py SAMPLES_DIR OUT_DIR
"""
import json
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

W, H = 1280, 720
PAN_FRAMES = 25  # one second at 25 frames a second
# The pan down a body: held at the face, moved, then held long enough for a network's memory
# of the face to fade.
PAN_HOLD_START, PAN_MOVE, PAN_HOLD_END = 4, 20, 12
SUPERSAMPLE = 4  # the outline's edge pixels get their covered share as alpha
MASKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "demo",
                     "person_masks.json")


def fill(size, polygons, scale=1):
    mask = Image.new("L", (size[0] * scale, size[1] * scale), 0)
    for polygon in polygons:
        ImageDraw.Draw(mask).polygon([(x * scale, y * scale) for x, y in polygon], fill=255)
    if scale > 1:
        mask = mask.resize(size, Image.BOX)
    return np.asarray(mask, np.float32) / 255.0


class Person:
    """A sample picture with its outline as an alpha (antialiased) and its ignored pixels."""

    def __init__(self, samples, name, entry):
        self.name = name
        image = Image.open(os.path.join(samples, name)).convert("RGB")
        size = (entry["width"], entry["height"])
        if image.size != size:
            sys.exit(f"{name}: {image.size} is not the outline's {size}")
        self.rgb = np.asarray(image, np.float32) / 255.0
        self.alpha = fill(size, entry["person"], SUPERSAMPLE)
        self.ignore = fill(size, entry.get("ignore", []))
        self.alpha[self.ignore > 0] = 0.0  # a cut-out leaves the held object behind

    def box(self):
        ys, xs = np.nonzero(self.alpha > 0)
        return xs.min(), ys.min(), xs.max() + 1, ys.max() + 1


def resized(array, size, resample):
    """An HxW or HxWx3 float array in 0..1 resized to size (w, h)."""
    if array.ndim == 2:
        return np.asarray(Image.fromarray(array, "F").resize(size, resample), np.float32)
    return np.stack([resized(array[..., c], size, resample) for c in range(3)], axis=-1)


def mask_picture(alpha, ignore):
    mask = np.where(alpha >= 0.5, 255, 0).astype(np.uint8)
    mask[ignore >= 0.5] = 128
    return mask


def wall(samples, tone, blur):
    gray = Image.open(os.path.join(samples, "brick.png")).convert("L").resize((W * 2, W * 2))
    gray = gray.filter(ImageFilter.GaussianBlur(blur))
    g = np.asarray(gray, np.float32)[:H, :W] / 255.0
    return np.stack([t[0] * g + t[1] for t in tone], axis=-1)


def flat(colour, shade=0.08):
    """A flat colour that darkens a little towards the bottom, as a lit backdrop does."""
    ramp = (1.0 - shade * np.linspace(0.0, 1.0, H, dtype=np.float32))[:, None, None]
    return np.clip(np.broadcast_to(np.array(colour, np.float32), (H, W, 3)) * ramp, 0, 1)


def stand(person, height):
    """The person's cut-out scaled to height, cropped to its outline's box."""
    x0, y0, x1, y1 = person.box()
    scale = height / float(y1 - y0)
    size = (max(1, round((x1 - x0) * scale)), height)
    rgb = resized(np.ascontiguousarray(person.rgb[y0:y1, x0:x1]), size, Image.LANCZOS)
    alpha = resized(np.ascontiguousarray(person.alpha[y0:y1, x0:x1]), size, Image.BILINEAR)
    return np.clip(rgb, 0, 1), np.clip(alpha, 0, 1)


def place(canvas, truth, cut, x, bottom):
    """Lays a cut-out onto the canvas with its lower edge at row bottom; the truth takes the
    union of the people."""
    rgb, alpha = cut
    h, w = alpha.shape
    top = bottom - h
    sx0, sy0 = max(0, -x), max(0, -top)
    sx1, sy1 = min(w, canvas.shape[1] - x), min(h, canvas.shape[0] - top)
    a = alpha[sy0:sy1, sx0:sx1, None]
    region = canvas[top + sy0:top + sy1, x + sx0:x + sx1]
    region[:] = a * rgb[sy0:sy1, sx0:sx1] + (1.0 - a) * region
    t = truth[top + sy0:top + sy1, x + sx0:x + sx1]
    t[:] = np.maximum(t, a[..., 0])


def to_u8(rgb):
    return (np.clip(rgb, 0, 1) * 255.0 + 0.5).astype(np.uint8)


class Writer:
    def __init__(self, out):
        self.out = out
        self.fixtures = []

    def write(self, name, kind, about, frames):
        """frames: (rgb HxWx3, alpha HxW, ignore HxW) at 1280 x 720."""
        folder = os.path.join(self.out, name)
        os.makedirs(folder, exist_ok=True)
        ext = "jpg" if kind == "clip" else "png"
        count = 0
        for i, (rgb, alpha, ignore) in enumerate(frames):
            assert rgb.shape == (H, W, 3), (name, rgb.shape)
            picture = Image.fromarray(to_u8(rgb), "RGB")
            if ext == "jpg":
                picture.save(os.path.join(folder, f"{i:03d}.jpg"), quality=95, subsampling=0)
            else:
                picture.save(os.path.join(folder, f"{i:03d}.png"), compress_level=3)
            Image.fromarray(mask_picture(alpha, ignore), "L").save(
                os.path.join(folder, f"{i:03d}.mask.png"))
            count += 1
        self.fixtures.append({"name": name, "kind": kind, "frames": count, "ext": ext,
                              "about": about})

    def finish(self):
        with open(os.path.join(self.out, "fixtures.json.tmp"), "w") as f:
            json.dump({"fixtures": self.fixtures}, f, indent=1)
        os.replace(os.path.join(self.out, "fixtures.json.tmp"),
                   os.path.join(self.out, "fixtures.json"))


def pan(person, share):
    """A 16:9 window over the person's middle, share of the picture's width, moving from the
    face down to the picture's bottom edge, held at both ends, scaled to 1280 x 720."""
    h, w = person.alpha.shape
    cw = round(w * share)
    ch = round(cw * 9 / 16)
    x0, y0, x1, _ = person.box()
    left = min(max((x0 + x1) // 2 - cw // 2, 0), w - cw)
    first = max(y0 - ch // 8, 0)  # the head near the window's top
    for i in range(PAN_HOLD_START + PAN_MOVE + PAN_HOLD_END):
        t = min(max((i - PAN_HOLD_START) / float(PAN_MOVE - 1), 0.0), 1.0)
        top = round(first + (h - ch - first) * (0.5 - 0.5 * np.cos(np.pi * t)))
        box = (slice(top, top + ch), slice(left, left + cw))
        yield (np.clip(resized(np.ascontiguousarray(person.rgb[box]), (W, H), Image.LANCZOS),
                       0, 1),
               resized(np.ascontiguousarray(person.alpha[box]), (W, H), Image.BILINEAR),
               resized(np.ascontiguousarray(person.ignore[box]), (W, H), Image.NEAREST))


def group_canvas(people, samples, width, height_of):
    canvas = np.ascontiguousarray(np.tile(wall(samples, [(0.45, 0.25), (0.50, 0.28),
                                                        (0.55, 0.33)], 5), (1, 2, 1))[:, :width])
    truth = np.zeros(canvas.shape[:2], np.float32)
    cuts = [stand(p, height_of) for p in people]
    gap = (width - sum(c[1].shape[1] for c in cuts)) // (len(cuts) + 1)
    x = gap
    for cut in cuts:
        place(canvas, truth, cut, x, H)
        x += cut[1].shape[1] + gap
    return canvas, truth


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    samples, out = argv
    with open(MASKS) as f:
        entries = json.load(f)["pictures"]
    people = {name: Person(samples, name, entry) for name, entry in entries.items()}
    astronaut, hopper, camera = (people[n] for n in
                                 ("astronaut.png", "grace_hopper.jpg", "camera.png"))
    no_ignore = np.zeros((H, W), np.float32)
    w = Writer(out)

    # Each window shows the whole face at the start (Grace Hopper's face and cap are tall).
    for stem, p, share in (("astronaut", astronaut, 0.62), ("camera", camera, 0.62),
                           ("hopper", hopper, 0.85)):
        w.write(f"pan_{stem}", "clip",
                f"{p.name}: a window moving down until the face has left the frame",
                pan(p, share))

    # The first astronaut mirrored makes a fourth person, so the group fills a wide wall.
    mirrored = Person.__new__(Person)
    mirrored.name, mirrored.rgb = "astronaut.png mirrored", astronaut.rgb[:, ::-1].copy()
    mirrored.alpha, mirrored.ignore = astronaut.alpha[:, ::-1].copy(), astronaut.ignore
    canvas, truth = group_canvas([astronaut, hopper, camera], samples, W, 470)
    w.write("group", "picture", "three people side by side over a wall",
            [(canvas, truth, no_ignore)])
    canvas, truth = group_canvas([camera, astronaut, hopper, mirrored], samples, 2 * W - 400, 600)
    span = canvas.shape[1] - W

    def group_pan():
        for i in range(PAN_FRAMES):
            x = round(span * i / (PAN_FRAMES - 1))
            yield (canvas[:, x:x + W], truth[:, x:x + W], no_ignore)

    w.write("group_pan", "clip", "a window moving along four people; the edges cut them",
            group_pan())

    pane_tint = np.array([0.55, 0.78, 0.74], np.float32)
    for stem, p, height in (("camera", camera, 680), ("astronaut", astronaut, 660)):
        rgb = wall(samples, [(0.55, 0.30), (0.45, 0.25), (0.40, 0.20)], 4)
        truth = np.zeros((H, W), np.float32)
        cut = stand(p, height)
        place(rgb, truth, cut, (W - cut[1].shape[1]) // 2, H)
        top = int(H * 0.62)
        # A tabletop pane: 45 % tint, a bright rim along its front edge, faint streaks.
        streaks = 0.04 * np.sin(np.linspace(0, 40, W, dtype=np.float32))[None, :, None]
        rgb[top:] = 0.55 * rgb[top:] + 0.45 * pane_tint + streaks
        rgb[top:top + 4] = 0.3 * rgb[top:top + 4] + 0.7
        w.write(f"glass_{stem}", "picture", f"{p.name} behind a tinted pane over the lower body",
                [(np.clip(rgb, 0, 1), truth, no_ignore)])

    for stem, p, colour in (("hopper", hopper, (0.96, 0.93, 0.84)),
                            ("astronaut", astronaut, (0.05, 0.12, 0.45))):
        rgb = flat(colour)
        truth = np.zeros((H, W), np.float32)
        cut = stand(p, 700)
        place(rgb, truth, cut, (W - cut[1].shape[1]) // 2, H)
        w.write(f"hair_{stem}", "picture", f"{p.name} over a flat contrasting colour",
                [(rgb, truth, no_ignore)])
    w.finish()


if __name__ == "__main__":
    main(sys.argv[1:])
