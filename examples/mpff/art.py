#!/usr/bin/env python3
# Draws the two-needle dial's bitmaps: face.bmp (manifold pressure outside,
# fuel flow inside, over one sweep), the long white pressure needle
# (mp_needle.bmp) and the short orange flow needle (ff_needle.bmp), and
# prints the tick ends, the table points of mpff.cpp. Run: python3 art.py.
import os, sys
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..'))
from draw import Dial, disc, needle, render, text, write_bmp

FACE = 170
mp = Dial(pivot=(85, 85), sweep=250, low=10, high=40)   # inches of mercury
ff = Dial(pivot=(85, 85), sweep=250, low=0, high=200)   # pounds per hour
MP_MARK, FF_MARK = 74, 42                                # outer ends of the ticks: the table points

white, orange, bezel, face = (235, 235, 230), (240, 140, 30), (120, 120, 124), (28, 28, 30)
c = mp.centre
shapes = [(disc(c, 82), bezel), (disc(c, 78), face)]
for v in range(20, 81):                                  # every half inch
    long = v % 10 == 0
    shapes.append((mp.tick(v / 2, 64 if long else 69, MP_MARK, 1.2 if long else 0.7), white))
for v in range(10, 41, 10):
    x, y = mp.point_at(v, 52)
    shapes.append((text(str(v), x + 0.5, y + 0.5, 1.4), white))
for v in range(0, 201, 25):
    long = v % 50 == 0
    shapes.append((ff.tick(v, 34 if long else 37, FF_MARK, 1.1 if long else 0.7), orange))
for v in (0, 100, 200):
    x, y = ff.point_at(v, 26)
    shapes.append((text(str(v), x + 0.5, y + 0.5, 1.0), orange))
shapes += [(text("MP", c[0], c[1] + 44, 1.4), white), (text("FF", c[0], c[1] + 58, 1.4), orange)]

write_bmp(os.path.join(here, 'face.bmp'), render(FACE, FACE, shapes))
write_bmp(os.path.join(here, 'mp_needle.bmp'), needle(72, 9, (4, 4), 68, (250, 250, 245)))
write_bmp(os.path.join(here, 'ff_needle.bmp'), needle(46, 11, (5, 5), 40, orange, tail=5.0, blade=2.0))
print('pressure points (10 to 40 by 5):', mp.table(range(10, 41, 5), MP_MARK))
print('flow points (0 to 200 by 50):', ff.table(range(0, 201, 50), FF_MARK))
