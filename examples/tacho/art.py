#!/usr/bin/env python3
# Draws the example's two bitmaps, face.bmp and needle.bmp (../draw.py has
# the drawing and the BMP format), and prints where the long ticks end:
# the table points of tacho.cpp. Run: python3 art.py (writes both files beside it).
import os, sys
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..'))
from draw import Dial, arc, disc, needle, render, text, write_bmp

FACE = 130                 # face.bmp is FACE x FACE, the pivot at its centre pixel
dial = Dial(pivot=(65, 65), sweep=250, low=0, high=3500)
MARK_RADIUS = 56           # outer end of the long ticks: the table points

white, bezel, face, red = (235, 235, 230), (120, 120, 124), (28, 28, 30), (200, 30, 25)
c = dial.centre
shapes = [(disc(c, 64), bezel), (disc(c, 60), face), (arc(c, 52, 57, dial.angle_of(3000), dial.angle_of(3500)), red)]
for rpm in range(0, 3501, 250):
    long = rpm % 500 == 0
    shapes.append((dial.tick(rpm, 46 if long else 51, MARK_RADIUS, 1.2 if long else 0.7), white))
for rpm in range(0, 3501, 500):
    x, y = dial.point_at(rpm, 36)
    shapes.append((text(str(rpm // 100), x + 0.5, y + 0.5, 1.4), white))
shapes.append((text("RPM", c[0], c[1] + 26, 1.2), white))

write_bmp(os.path.join(here, 'face.bmp'), render(FACE, FACE, shapes))
write_bmp(os.path.join(here, 'needle.bmp'), needle(56, 9, (4, 4), 52, (250, 250, 245)))
print('table points (rpm: x, y):', dial.table([0, 1000, 2000, 3000, 3500], MARK_RADIUS))
