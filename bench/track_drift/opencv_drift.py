#!/usr/bin/python3
"""OpenCV's pyramidal Lucas-Kanade tracks of an image sequence, for track_drift.

usage: opencv_drift.py FRAMES_DIR [FEATURES] > tracks.txt
The settings of the peer tracker figure (goodFeaturesToTrack(n, 0.01, 12), 21 x 21
windows, 3 levels, a backward check within 1 pixel, re-detection below 90 % live).
Prints per track and frame "seedFrame seedX seedY frame x y", positions with texel
centres at i + 0.5. Needs Debian's python3-opencv.
"""
import glob, os, sys
import cv2
import numpy as np

d = sys.argv[1]
n = int(sys.argv[2]) if len(sys.argv) > 2 else 500
files = sorted(f for f in glob.glob(os.path.join(d, "*"))
               if f.lower().endswith((".png", ".tif", ".tiff", ".jpg", ".jpeg", ".exr")))
grey = []
for f in files:
    img = cv2.imread(f, cv2.IMREAD_UNCHANGED | cv2.IMREAD_ANYDEPTH)
    if img.ndim == 3:
        img = cv2.cvtColor(img[:, :, :3], cv2.COLOR_BGR2GRAY)
    if img.dtype != np.uint8:
        img = cv2.normalize(img, None, 0, 255, cv2.NORM_MINMAX).astype(np.uint8)
    grey.append(img)
pts = cv2.goodFeaturesToTrack(grey[0], n, 0.01, 12)
seeds = [(0, p[0][0], p[0][1]) for p in pts]
out = sys.stdout
for i in range(1, len(grey)):
    nxt, st, _ = cv2.calcOpticalFlowPyrLK(grey[i - 1], grey[i], pts, None, winSize=(21, 21), maxLevel=3)
    back, st2, _ = cv2.calcOpticalFlowPyrLK(grey[i], grey[i - 1], nxt, None, winSize=(21, 21), maxLevel=3)
    good = (st.ravel() == 1) & (st2.ravel() == 1) & (abs(back - pts).reshape(-1, 2).max(1) < 1.0)
    pts = nxt[good].reshape(-1, 1, 2)
    seeds = [s for s, g in zip(seeds, good) if g]
    for s, p in zip(seeds, pts):
        out.write("%d %.5f %.5f %d %.5f %.5f\n" % (s[0], s[1] + 0.5, s[2] + 0.5, i,
                                                  p[0][0] + 0.5, p[0][1] + 0.5))
    if len(pts) < n * 0.9:
        more = cv2.goodFeaturesToTrack(grey[i], n - len(pts), 0.01, 12)
        if more is not None:
            pts = np.vstack([pts, more])
            seeds += [(i, p[0][0], p[0][1]) for p in more]
