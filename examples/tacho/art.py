#!/usr/bin/env python3
# Draws the example's two bitmaps, face.bmp and needle.bmp: 8-bit BMP files
# with a 256-colour palette, rows bottom-up, the form every gauge bitmap takes.
# Any paint program that saves 8-bit BMP does as well; this script only keeps
# the marks where tacho.cpp's table expects them. Pure black (0, 0, 0) is
# left clear by the host, so the face's corners and the needle's surround show
# whatever lies behind. Run: python3 art.py (writes both files here).
import math, struct

FACE = 130                 # face.bmp is FACE x FACE, the pivot at its centre pixel
PIVOT = (65, 65)
MARK_RADIUS = 56           # outer end of the long ticks: the table points
SWEEP = 250                # degrees from 0 RPM to 3500 RPM, centred on straight up
NEEDLE_W, NEEDLE_H, NEEDLE_PIVOT, NEEDLE_TIP = 56, 9, (4, 4), 52
SS = 4                     # supersampling for smooth edges

def angle_of(rpm):         # degrees clockwise from straight up
    return -SWEEP / 2 + SWEEP * rpm / 3500

def point_at(rpm, r):
    a = math.radians(angle_of(rpm))
    return PIVOT[0] + r * math.sin(a), PIVOT[1] - r * math.cos(a)

FONT = {  # 5 x 7
    '0': "01110 10001 10011 10101 11001 10001 01110", '1': "00100 01100 00100 00100 00100 00100 01110",
    '2': "01110 10001 00001 00010 00100 01000 11111", '3': "11111 00010 00100 00010 00001 10001 01110",
    '5': "11111 10000 11110 00001 00001 10001 01110", 'R': "11110 10001 10001 11110 10100 10010 10001",
    'P': "11110 10001 10001 11110 10000 10000 10000", 'M': "10001 11011 10101 10101 10001 10001 10001",
}

def render(w, h, shapes):
    """shapes: (inside(x, y) -> bool, (r, g, b)) painted in order; returns rows of RGB."""
    rows = []
    for py in range(h):
        row = []
        for px in range(w):
            acc = [0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    x, y = px + (sx + 0.5) / SS, py + (sy + 0.5) / SS
                    c = (0, 0, 0)
                    for inside, colour in shapes:
                        if inside(x, y): c = colour
                    for i in range(3): acc[i] += c[i]
            row.append(tuple(round(v / SS / SS) for v in acc))
        rows.append(row)
    return rows

def segment(p, q, half_width):
    def inside(x, y):
        dx, dy = q[0] - p[0], q[1] - p[1]
        t = max(0.0, min(1.0, ((x - p[0]) * dx + (y - p[1]) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - p[0] - t * dx, y - p[1] - t * dy) <= half_width
    return inside

def text(s, cx, cy, scale):
    width = (len(s) * 6 - 1) * scale
    x0, y0 = cx - width / 2, cy - 3.5 * scale
    def inside(x, y):
        col, row = int((x - x0) // scale), int((y - y0) // scale)
        if x < x0 or row < 0 or row >= 7: return False
        ch, cc = divmod(col, 6)
        return ch < len(s) and cc < 5 and FONT[s[ch]].split()[row][cc] == '1'
    return inside

centre = (PIVOT[0] + 0.5, PIVOT[1] + 0.5)
def disc(r): return lambda x, y: math.hypot(x - centre[0], y - centre[1]) <= r
def ring(r0, r1): return lambda x, y: r0 <= math.hypot(x - centre[0], y - centre[1]) <= r1
def arc(r0, r1, a0, a1):
    def inside(x, y):
        d = math.hypot(x - centre[0], y - centre[1])
        a = math.degrees(math.atan2(x - centre[0], centre[1] - y))
        return r0 <= d <= r1 and a0 <= a <= a1
    return inside

white, bezel, face, red = (235, 235, 230), (120, 120, 124), (28, 28, 30), (200, 30, 25)
shapes = [(disc(64), bezel), (disc(60), face), (arc(52, 57, angle_of(3000), angle_of(3500)), red)]
for rpm in range(0, 3501, 250):
    inner = 46 if rpm % 500 == 0 else 51
    p, q = point_at(rpm, inner), point_at(rpm, MARK_RADIUS)
    shapes.append((segment((p[0] + 0.5, p[1] + 0.5), (q[0] + 0.5, q[1] + 0.5), 1.2 if rpm % 500 == 0 else 0.7), white))
for rpm in range(0, 3501, 500):
    x, y = point_at(rpm, 36)
    shapes.append((text(str(rpm // 100), x + 0.5, y + 0.5, 1.4), white))
shapes.append((text("RPM", centre[0], centre[1] + 26, 1.2), white))
face_rows = render(FACE, FACE, shapes)

tail = lambda x, y: math.hypot(x - NEEDLE_PIVOT[0] - 0.5, y - NEEDLE_PIVOT[1] - 0.5) <= 4.0
blade = segment((NEEDLE_PIVOT[0] + 0.5, NEEDLE_PIVOT[1] + 0.5), (NEEDLE_TIP + 0.5, NEEDLE_PIVOT[1] + 0.5), 1.5)
needle_rows = render(NEEDLE_W, NEEDLE_H, [(tail, (250, 250, 245)), (blade, (250, 250, 245))])

def write_bmp(path, rows):
    h, w = len(rows), len(rows[0])
    colours = sorted({c for row in rows for c in row})
    step = 1
    while len(colours) > 256:  # fold nearby colours together until a palette holds them
        step += 1
        rows = [[tuple(min(255, round(v / step) * step) for v in c) if c != (0, 0, 0) else c for c in row] for row in rows]
        colours = sorted({c for row in rows for c in row})
    # Only exactly (0, 0, 0) is clear: an edge that rounds to black is kept just visible.
    index = {c: i for i, c in enumerate(colours)}
    stride = (w + 3) & ~3
    pixels = b''.join(bytes(index[c] for c in row) + b'\0' * (stride - w) for row in reversed(rows))
    palette = b''.join(bytes((b, g, r, 0)) for r, g, b in colours) + b'\0' * 4 * (256 - len(colours))
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 8, 0, len(pixels), 2835, 2835, 256, 0)
    header = b'BM' + struct.pack('<IHHI', 14 + 40 + 1024 + len(pixels), 0, 0, 14 + 40 + 1024)
    open(path, 'wb').write(header + info + palette + pixels)

write_bmp('face.bmp', face_rows)
write_bmp('needle.bmp', needle_rows)
print('table points (rpm: x, y):', ', '.join(f'{r}: {round(point_at(r, MARK_RADIUS)[0])}, {round(point_at(r, MARK_RADIUS)[1])}' for r in (0, 1000, 2000, 3000, 3500)))
