#!/usr/bin/env python3
"""A variant of a rendered clip, as footage often arrives: re-encoded as JPEG,
turned to greyscale or resampled to another size. The true cameras are
written beside the frames, rescaled with a resize (pixel centres at i + 0.5
on both sides, as OpenCV's resize takes them).

usage: variant.py SOURCE_FOLDER jpeg|grey|WIDTHxHEIGHT OUTPUT_FOLDER
"""
import json
import os
import sys

import cv2


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip())
    source, kind, out = sys.argv[1:]
    clip = json.load(open(os.path.join(source, "cameras.json")))
    os.makedirs(out, exist_ok=True)
    sx = sy = 1.0
    size = None
    if "x" in kind:
        w, h = (int(v) for v in kind.split("x"))
        sx, sy = w / clip["width"], h / clip["height"]
        size = (w, h)
    for cam in clip["cameras"]:
        image = cv2.imread(os.path.join(source, cam["image"]), cv2.IMREAD_UNCHANGED)
        name = cam["image"]
        if kind == "jpeg":
            name = os.path.splitext(name)[0] + ".jpg"
            cv2.imwrite(os.path.join(out, name), image, [cv2.IMWRITE_JPEG_QUALITY, 90])
        elif kind == "grey":
            cv2.imwrite(os.path.join(out, name), cv2.cvtColor(image, cv2.COLOR_BGR2GRAY))
        else:
            cv2.imwrite(os.path.join(out, name), cv2.resize(image, size, interpolation=cv2.INTER_AREA))
        cam["image"] = name
        if size:
            if abs(sx - sy) > 1e-9 * sx:
                sys.exit("variant.py: a resize must keep the frame's shape")
            cam["focalLengthPixels"] *= sx
            cam["principalPoint"] = [cam["principalPoint"][0] * sx, cam["principalPoint"][1] * sy]
            p = cam["projection"]
            cam["projection"] = [v * sx for v in p[:4]] + [v * sy for v in p[4:8]] + p[8:]
    if size:
        clip["width"], clip["height"] = size
    if kind == "jpeg":
        clip["imageFormat"] = "jpeg"
    json.dump(clip, open(os.path.join(out, "cameras.json"), "w"), indent=2)


if __name__ == "__main__":
    main()
