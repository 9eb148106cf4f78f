#!/usr/bin/python3
"""Generates the bundled sample pictures: deterministic, photo-like scenes
(sky gradient, hills, sun, texture noise) in several sizes and orientations."""
import math
import random
import sys

from PIL import Image, ImageDraw, ImageFilter


def scene(width, height, seed):
    rnd = random.Random(seed)
    img = Image.new("RGB", (width, height))
    px = img.load()
    top = (rnd.randint(40, 90), rnd.randint(90, 140), rnd.randint(170, 230))
    bottom = (rnd.randint(200, 250), rnd.randint(170, 220), rnd.randint(120, 180))
    for y in range(height):
        t = y / max(1, height - 1)
        row = tuple(int(top[i] * (1 - t) + bottom[i] * t) for i in range(3))
        for x in range(width):
            px[x, y] = row
    draw = ImageDraw.Draw(img)
    sx, sy, r = rnd.randint(width // 5, width * 4 // 5), height // 4, max(8, min(width, height) // 10)
    draw.ellipse((sx - r, sy - r, sx + r, sy + r), fill=(255, 236, 170))
    for layer in range(3):
        base = height * (0.55 + 0.13 * layer)
        amp = height * (0.08 - 0.02 * layer)
        phase = rnd.random() * 6.28
        colour = (30 + 25 * layer, 90 + 30 * layer, 40 + 10 * layer)
        pts = [(0, height)]
        for x in range(0, width + 8, 8):
            pts.append((x, base + amp * math.sin(x / width * 6.28 * (1 + layer) + phase)))
        pts.append((width, height))
        draw.polygon(pts, fill=colour)
    img = img.filter(ImageFilter.GaussianBlur(1))
    noise = Image.effect_noise((width, height), 18).convert("RGB")
    return Image.blend(img, noise, 0.06)


def main(folder):
    specs = [("harbour.jpg", 1600, 1067, 1), ("tower.jpg", 900, 1350, 2),
             ("meadow.jpg", 1024, 768, 3)]
    for name, w, h, seed in specs:
        img = scene(w, h, seed)
        if name.endswith(".jpg"):
            img.save(f"{folder}/{name}", quality=88, dpi=(72, 72))
        else:
            img.save(f"{folder}/{name}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "data/samples")
