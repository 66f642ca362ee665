#!/usr/bin/python3
"""Draws every picture OBX ships (shield, hint, splash, about, tray and event icons,
application icon) into assets/. Run it after changing a picture; the results are
committed, so a build needs no Pillow.  Needs python3-pil and fonts-dejavu-core."""
import math
import pathlib
import sys

from PIL import Image, ImageDraw, ImageFont

OUT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "assets")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
FONT_PLAIN = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

KEY = (255, 0, 255)        # the shield's transparent colour: its top-left pixel
BLUE = (28, 78, 160)
BLUE_LIGHT = (86, 146, 222)
GOLD = (240, 196, 60)
WHITE = (255, 255, 255)
RED = (200, 40, 40)
GREEN = (40, 150, 60)


def font(size, bold=True):
    return ImageFont.truetype(FONT if bold else FONT_PLAIN, size)


def shield_outline(x, y, w, h):
    """A heraldic shield: straight top, sides that curve into a point at the bottom."""
    pts = [(x, y), (x + w, y)]
    steps = 24
    for i in range(1, steps + 1):
        t = i / steps
        px = x + w - (w / 2) * (1 - math.cos(t * math.pi / 2))
        py = y + h * 0.45 + h * 0.55 * math.sin(t * math.pi / 2)
        pts.append((px, py))
    for i in range(steps - 1, 0, -1):
        t = i / steps
        px = x + (w / 2) * (1 - math.cos(t * math.pi / 2))
        py = y + h * 0.45 + h * 0.55 * math.sin(t * math.pi / 2)
        pts.append((px, py))
    return pts


def draw_shield(d, x, y, w, h, body=BLUE, rim=GOLD, glint=None, label="OBX", size=None):
    d.polygon(shield_outline(x, y, w, h), fill=rim)
    b = max(2, w // 16)
    d.polygon(shield_outline(x + b, y + b, w - 2 * b, h - 2 * b), fill=body)
    # A lighter left half gives the shield some depth.
    inner = shield_outline(x + b, y + b, w - 2 * b, h - 2 * b)
    left = [p for p in inner if p[0] <= x + w / 2 + 0.5]
    left.append((x + w / 2, y + b))
    d.polygon(left, fill=BLUE_LIGHT if body == BLUE else body)
    if glint is not None:
        gx = x + b + glint
        d.line([(gx, y + b + 1), (gx - w // 4, y + h * 0.7)], fill=WHITE, width=max(1, w // 20))
    if label:
        f = font(size or max(8, w // 4))
        tw = d.textlength(label, font=f)
        d.text((x + (w - tw) / 2, y + h * 0.28), label, font=f, fill=WHITE,
               stroke_width=1, stroke_fill=(10, 30, 80))


def save_gif(frames, path, durations):
    """Frames in RGB with KEY as background; index 0 of the palette is KEY."""
    pal_frames = [f.convert("P", palette=Image.ADAPTIVE, colors=63) for f in frames]
    path.parent.mkdir(parents=True, exist_ok=True)
    pal_frames[0].save(path, save_all=True, append_images=pal_frames[1:], duration=durations,
                       loop=0, disposal=2, optimize=False)


def shield_gif():
    w, h = 64, 76
    frames = []
    for g in [None, 8, 16, 24, 32, 40, None, None]:
        im = Image.new("RGB", (w, h), KEY)
        draw_shield(ImageDraw.Draw(im), 2, 2, w - 4, h - 4, glint=g, label="OBX", size=15)
        frames.append(im)
    save_gif(frames, OUT / "images" / "shield.gif", [1200, 60, 60, 60, 60, 60, 60, 2000])


def hint_gif():
    w, h = 240, 78
    im = Image.new("RGB", (w, h), (255, 0, 0))  # pure red: transparent
    d = ImageDraw.Draw(im)
    body = (255, 251, 214)
    edge = (120, 100, 40)
    d.rounded_rectangle([1, 1, w - 2, h - 14], radius=10, fill=edge)
    d.rounded_rectangle([2, 2, w - 3, h - 15], radius=9, fill=body)
    # The pointer at the bottom right: the hint sits above and left of the shield.
    d.polygon([(w - 40, h - 15), (w - 16, h - 15), (w - 14, h - 2)], fill=edge)
    d.polygon([(w - 38, h - 16), (w - 18, h - 16), (w - 15, h - 5)], fill=body)
    # The close box at 217,4 (19 x 18).
    d.rounded_rectangle([219, 5, 233, 19], radius=3, fill=(214, 200, 150))
    d.line([(222, 8), (230, 16)], fill=edge, width=2)
    d.line([(230, 8), (222, 16)], fill=edge, width=2)
    draw_shield(d, 6, 4, 12, 14, label=None)
    d.text((22, 4), "Ombrix", font=font(10), fill=(90, 70, 20))
    save_gif([im], OUT / "res" / "hint.gif", [1000])


def gradient(w, h, top, bottom):
    im = Image.new("RGB", (w, h))
    d = ImageDraw.Draw(im)
    for y in range(h):
        t = y / max(1, h - 1)
        d.line([(0, y), (w, y)], fill=tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)))
    return im


def splash_gif():
    w, h = 254, 158
    im = gradient(w, h, (18, 48, 110), (60, 120, 200))
    d = ImageDraw.Draw(im)
    d.rectangle([0, 0, w - 1, h - 1], outline=GOLD, width=2)
    draw_shield(d, 16, 24, 74, 88, label="OBX", size=18)
    d.text((104, 34), "Ombrix", font=font(30), fill=WHITE)
    d.text((106, 76), "personal anti-spam", font=font(12, False), fill=(220, 230, 250))
    d.text((106, 94), "POP3 filter", font=font(12, False), fill=(220, 230, 250))
    d.text((106, 128), "version 1.3", font=font(10, False), fill=GOLD)
    save_gif([im], OUT / "res" / "splash.gif", [1000])


def about_gif():
    w, h = 120, 150
    im = gradient(w, h, (18, 48, 110), (60, 120, 200))
    d = ImageDraw.Draw(im)
    draw_shield(d, 22, 14, 76, 92, label="OBX", size=18)
    f = font(16)
    tw = d.textlength("Ombrix", font=f)
    d.text(((w - tw) / 2, 118), "Ombrix", font=f, fill=WHITE)
    save_gif([im], OUT / "res" / "about.gif", [1000])


def state_icons():
    for n, (body, mark) in enumerate([(BLUE, None), (BLUE, RED)]):
        im = Image.new("RGBA", (32, 32), (0, 0, 0, 0))
        d = ImageDraw.Draw(im)
        draw_shield(d, 3, 1, 26, 30, body=body, label=None)
        if mark:
            # Stopped mail waits: a red envelope over the shield.
            d.rectangle([12, 16, 31, 30], fill=mark, outline=WHITE)
            d.line([(12, 16), (21, 24), (31, 16)], fill=WHITE, width=2)
        im.save(OUT / "res" / f"state{n}.png")


def kind_icons():
    """One 16 x 16 picture per event kind 0..8."""
    def base():
        im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
        return im, ImageDraw.Draw(im)

    def envelope(d, fill):
        d.rectangle([1, 3, 14, 12], fill=fill, outline=(40, 40, 40))
        d.line([(1, 3), (7, 8), (14, 3)], fill=(40, 40, 40))

    icons = []
    im, d = base(); d.polygon([(4, 2), (13, 8), (4, 14)], fill=GREEN, outline=(20, 80, 30)); icons.append(im)  # start
    im, d = base(); d.rectangle([3, 3, 12, 12], fill=RED, outline=(110, 20, 20)); icons.append(im)             # stop
    im, d = base(); envelope(d, (170, 230, 170)); icons.append(im)                                          # get mail
    im, d = base(); envelope(d, (255, 150, 150)); d.line([(8, 7), (15, 14)], fill=RED, width=2); d.line([(15, 7), (8, 14)], fill=RED, width=2); icons.append(im)  # stop spam
    im, d = base(); d.line([(1, 8), (11, 8)], fill=BLUE, width=3); d.polygon([(10, 3), (15, 8), (10, 13)], fill=BLUE); icons.append(im)  # connect
    im, d = base(); d.ellipse([1, 1, 14, 14], fill=RED); d.rectangle([7, 4, 8, 9], fill=WHITE); d.rectangle([7, 11, 8, 12], fill=WHITE); icons.append(im)  # error
    im, d = base(); d.polygon([(8, 1), (14, 8), (10, 8), (10, 14), (6, 14), (6, 8), (2, 8)], fill=(230, 140, 20), outline=(120, 70, 10)); icons.append(im)  # report
    im, d = base(); d.arc([2, 2, 13, 13], 30, 330, fill=BLUE, width=2); d.polygon([(11, 0), (15, 4), (10, 6)], fill=BLUE); icons.append(im)  # rules update
    im, d = base(); d.ellipse([1, 1, 14, 14], fill=(130, 130, 140)); d.rectangle([7, 3, 8, 4], fill=WHITE); d.rectangle([7, 6, 8, 12], fill=WHITE); icons.append(im)  # system
    for n, im in enumerate(icons):
        im.save(OUT / "res" / f"kind{n}.png")


def app_icons():
    for size in (16, 22, 24, 32, 48, 64, 128, 256):
        im = Image.new("RGBA", (size, size), (0, 0, 0, 0))
        d = ImageDraw.Draw(im)
        m = max(1, size // 16)
        draw_shield(d, m, 0, size - 2 * m, size - 1,
                    label="OBX" if size >= 32 else None, size=max(8, size // 4))
        folder = OUT / "icons" / f"{size}x{size}"
        folder.mkdir(parents=True, exist_ok=True)
        im.save(folder / "obx.png")


def main():
    (OUT / "res").mkdir(parents=True, exist_ok=True)
    shield_gif()
    hint_gif()
    splash_gif()
    about_gif()
    state_icons()
    kind_icons()
    app_icons()


if __name__ == "__main__":
    main()
