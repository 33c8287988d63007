#!/usr/bin/env python3
# Draws the switch's bitmaps: plate.bmp (the plate, ON above and OFF below
# the lever's slot) and the lever's two states over pure black, which the
# host leaves clear: lever_off.bmp (down) and lever_on.bmp (up).
# Run: python3 art.py.
import os, sys
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..'))
from draw import box, disc, render, segment, text, write_bmp

PLATE_W, PLATE_H = 60, 84
LEVER_W, LEVER_H = 24, 40      # placed at (18, 22) on the plate
white, plate, slot, metal = (235, 235, 230), (48, 50, 54), (16, 16, 18), (200, 200, 205)

write_bmp(os.path.join(here, 'plate.bmp'), render(PLATE_W, PLATE_H, [
    (box(0, 0, PLATE_W, PLATE_H), plate), (box(20, 24, 40, 60), slot),
    (text("ON", 30, 12, 1.2), white), (text("OFF", 30, 72, 1.2), white)]))
pivot = (LEVER_W / 2, LEVER_H / 2)
for name, tip in (('lever_off.bmp', (pivot[0], LEVER_H - 3)), ('lever_on.bmp', (pivot[0], 3))):
    write_bmp(os.path.join(here, name), render(LEVER_W, LEVER_H, [
        (disc(pivot, 7), metal), (segment(pivot, tip, 3.2), metal), (disc(tip, 3.6), white)]))
