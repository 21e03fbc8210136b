#!/usr/bin/python3
"""Draws the person outlines of person_masks.json over their pictures, to check them by eye.

usage: show_person_masks.py SAMPLES_DIR OUT_DIR [ALPHA_DIR]

Writes OUT_DIR/<picture>_masks.png at twice the size: the person tinted green with its outline
in cyan, ignored pixels tinted magenta. With ALPHA_DIR (an image job's output with the alpha
background, <stem>_out.png) it marks where the matte and the outline disagree instead: red
where the matte takes a pixel the outline leaves out, blue where it misses one of the person.
PIL's polygon fill and OpenCV's fillPoly agree up to the outline's own pixels.
"""
import json
import os
import sys

import numpy as np
from PIL import Image, ImageDraw

MASKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "person_masks.json")


def fill(size, polygons):
    mask = Image.new("L", size, 0)
    for polygon in polygons:
        ImageDraw.Draw(mask).polygon([tuple(v) for v in polygon], fill=255)
    return np.array(mask) > 0


def tint(pixels, where, colour, share):
    pixels[where] = (1 - share) * pixels[where] + share * np.array(colour, dtype=float)


def main(samples, out_dir, alpha_dir=None):
    os.makedirs(out_dir, exist_ok=True)
    with open(MASKS) as masks:
        pictures = json.load(masks)["pictures"]
    for name, spec in pictures.items():
        picture = Image.open(os.path.join(samples, name)).convert("RGB")
        person = fill(picture.size, spec["person"])
        ignore = fill(picture.size, spec.get("ignore", []))
        pixels = np.array(picture).astype(float)
        stem = os.path.splitext(name)[0]
        if alpha_dir:
            alpha = np.array(Image.open(os.path.join(alpha_dir, stem + "_out.png")))[..., 3] >= 128
            tint(pixels, alpha & ~person & ~ignore, (255, 0, 0), 0.6)
            tint(pixels, person & ~alpha & ~ignore, (0, 0, 255), 0.6)
        else:
            tint(pixels, person & ~ignore, (0, 255, 0), 0.35)
        tint(pixels, ignore, (255, 0, 255), 0.35)
        out = Image.fromarray(pixels.astype(np.uint8))
        out = out.resize((picture.size[0] * 2, picture.size[1] * 2), Image.NEAREST)
        if not alpha_dir:
            draw = ImageDraw.Draw(out)
            for polygon in spec["person"]:
                points = [(2 * x, 2 * y) for x, y in polygon]
                draw.line(points + points[:1], fill=(0, 255, 255), width=1)
        path = os.path.join(out_dir, stem + "_masks.png")
        out.save(path)
        print(path)


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    main(*sys.argv[1:])
