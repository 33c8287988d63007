#!/usr/bin/env python3
# Draws the power gauge's bitmaps, face.bmp (0 to 120 per cent) and
# needle.bmp, and prints the tick ends, the table points of power.cpp.
# Run: python3 art.py.
import os, sys
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..'))
from draw import Dial, arc, disc, needle, render, text, write_bmp

FACE = 130
dial = Dial(pivot=(65, 65), sweep=250, low=0, high=120)
MARK_RADIUS = 56

white, green, bezel, face, red = (235, 235, 230), (40, 170, 70), (120, 120, 124), (28, 28, 30), (200, 30, 25)
c = dial.centre
shapes = [(disc(c, 64), bezel), (disc(c, 60), face),
          (arc(c, 52, 57, dial.angle_of(55), dial.angle_of(75)), green),
          (arc(c, 52, 57, dial.angle_of(100), dial.angle_of(120)), red)]
for v in range(0, 121, 5):
    long = v % 20 == 0
    shapes.append((dial.tick(v, 46 if long else 51, MARK_RADIUS, 1.2 if long else 0.7), white))
for v in range(0, 121, 20):
    x, y = dial.point_at(v, 37)
    shapes.append((text(str(v), x + 0.5, y + 0.5, 1.1), white))
shapes.append((text("% PWR", c[0], c[1] + 26, 1.2), white))

write_bmp(os.path.join(here, 'face.bmp'), render(FACE, FACE, shapes))
write_bmp(os.path.join(here, 'needle.bmp'), needle(56, 9, (4, 4), 52, (250, 250, 245)))
print('table points (0 to 120 by 20):', dial.table(range(0, 121, 20), MARK_RADIUS))
