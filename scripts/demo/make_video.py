#!/usr/bin/python3
"""Makes the sample video: a portrait moving slowly in front of an out-of-focus brick wall,
1280 x 720 at 25 frames a second, with a spoken sound track.

Usage: make_video.py PORTRAIT BRICK SPEECH.wav OUT.mp4 [SECONDS]
"""
import subprocess
import sys

import numpy as np
from PIL import Image, ImageFilter

W, H, FPS = 1280, 720, 25
SIDE = 600  # the portrait's side in the frame; it stands on the bottom edge


def wall(brick_path):
    gray = Image.open(brick_path).convert("L").resize((W, W), Image.BICUBIC)
    gray = gray.crop((0, (W - H) // 2, W, (W + H) // 2)).filter(ImageFilter.GaussianBlur(6))
    g = np.asarray(gray, np.float32) / 255.0
    # A warm brick tone; out of focus so that the portrait is what stands out.
    return np.stack([0.80 * g + 0.15, 0.50 * g + 0.10, 0.40 * g + 0.08], axis=-1)


def portrait(path):
    rgb = Image.open(path).convert("RGB").resize((SIDE, SIDE), Image.LANCZOS)
    yy, xx = np.mgrid[0:SIDE, 0:SIDE] / float(SIDE)
    r = np.hypot((xx - 0.5) / 0.45, (yy - 0.55) / 0.55)
    # An oval that fades out, so the portrait's own backdrop blends into the wall.
    alpha = np.clip((1.0 - r) / 0.15, 0.0, 1.0)[..., None]
    return np.asarray(rgb, np.float32) / 255.0, alpha


def frames(background, fg, alpha, count):
    x_from, x_to = 80, W - SIDE - 80
    for i in range(count):
        t = i / max(count - 1, 1)
        ease = 0.5 - 0.5 * np.cos(np.pi * t)  # starts and stops gently
        x = round(x_from + (x_to - x_from) * ease)
        # It bobs down only, so its cut lower edge stays out of view.
        y = H - SIDE + round(8 * abs(np.sin(2 * np.pi * t)))
        frame = background.copy()
        src = slice(0, H - y)
        a = alpha[src]
        frame[y:, x:x + SIDE] = a * fg[src] + (1.0 - a) * frame[y:, x:x + SIDE]
        yield (frame * 255.0 + 0.5).astype(np.uint8)


def main(argv):
    if len(argv) not in (4, 5):
        sys.exit(__doc__)
    portrait_path, brick_path, speech, out = argv[:4]
    seconds = float(argv[4]) if len(argv) == 5 else 6.0
    fg, alpha = portrait(portrait_path)
    background = wall(brick_path)
    ffmpeg = subprocess.Popen(
        ["ffmpeg", "-loglevel", "error", "-y",
         "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{W}x{H}", "-r", str(FPS), "-i", "-",
         "-i", speech, "-af", "apad", "-shortest",
         "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "20",
         "-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart", "-f", "mp4", out],
        stdin=subprocess.PIPE)
    for frame in frames(background, fg, alpha, int(seconds * FPS)):
        ffmpeg.stdin.write(frame.tobytes())
    ffmpeg.stdin.close()
    if ffmpeg.wait() != 0:
        sys.exit("ffmpeg could not write " + out)


if __name__ == "__main__":
    main(sys.argv[1:])
