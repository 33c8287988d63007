# Drawing for the examples' art.py scripts: shapes painted with
# supersampling into rows of RGB, a small font for numerals and labels, and
# 8-bit BMP files with a 256-colour palette and rows bottom-up, the form
# every gauge bitmap takes. Pure black (0, 0, 0) is what the host leaves
# clear. Any paint program that saves 8-bit BMP does as well; the scripts
# only keep the marks where the gauges' tables expect them.
import math, struct

SS = 4  # supersampling for smooth edges

FONT = {  # 5 x 7
    '0': "01110 10001 10011 10101 11001 10001 01110", '1': "00100 01100 00100 00100 00100 00100 01110",
    '2': "01110 10001 00001 00010 00100 01000 11111", '3': "11111 00010 00100 00010 00001 10001 01110",
    '4': "00010 00110 01010 10010 11111 00010 00010", '5': "11111 10000 11110 00001 00001 10001 01110",
    '6': "00110 01000 10000 11110 10001 10001 01110", '8': "01110 10001 10001 01110 10001 10001 01110",
    'A': "01110 10001 10001 11111 10001 10001 10001", 'F': "11111 10000 10000 11110 10000 10000 10000",
    'G': "01110 10001 10000 10111 10001 10001 01111", 'H': "10001 10001 10001 11111 10001 10001 10001",
    'L': "10000 10000 10000 10000 10000 10000 11111", 'M': "10001 11011 10101 10101 10001 10001 10001",
    'N': "10001 11001 10101 10011 10001 10001 10001", 'O': "01110 10001 10001 10001 10001 10001 01110",
    'P': "11110 10001 10001 11110 10000 10000 10000", 'R': "11110 10001 10001 11110 10100 10010 10001",
    'W': "10001 10001 10001 10101 10101 10101 01010", '%': "11001 11010 00010 00100 01000 01011 10011",
    ' ': "00000 00000 00000 00000 00000 00000 00000",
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


def box(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def disc(centre, r):
    return lambda x, y: math.hypot(x - centre[0], y - centre[1]) <= r


def arc(centre, r0, r1, a0, a1):
    """The ring between radii r0 and r1 from a0 to a1 degrees, clockwise from straight up."""
    def inside(x, y):
        d = math.hypot(x - centre[0], y - centre[1])
        a = math.degrees(math.atan2(x - centre[0], centre[1] - y))
        return r0 <= d <= r1 and a0 <= a <= a1
    return inside


class Dial:
    """A round dial: values turned into directions over `sweep` degrees centred on straight up."""
    def __init__(self, pivot, sweep, low, high):
        self.pivot, self.sweep, self.low, self.high = pivot, sweep, low, high
        self.centre = (pivot[0] + 0.5, pivot[1] + 0.5)

    def angle_of(self, value):  # degrees clockwise from straight up
        return -self.sweep / 2 + self.sweep * (value - self.low) / (self.high - self.low)

    def point_at(self, value, r):
        a = math.radians(self.angle_of(value))
        return self.pivot[0] + r * math.sin(a), self.pivot[1] - r * math.cos(a)

    def tick(self, value, inner, outer, half_width):
        p, q = self.point_at(value, inner), self.point_at(value, outer)
        return segment((p[0] + 0.5, p[1] + 0.5), (q[0] + 0.5, q[1] + 0.5), half_width)

    def table(self, values, r):
        """The table points (pixels) of `values` on the circle of radius r."""
        return [tuple(round(c) for c in self.point_at(v, r)) for v in values]


def needle(width, height, pivot, tip, colour, tail=4.0, blade=1.5):
    """A needle pointing right: a round tail about `pivot`, a blade out to column `tip`."""
    centre = (pivot[0] + 0.5, pivot[1] + 0.5)
    shapes = [(disc(centre, tail), colour), (segment(centre, (tip + 0.5, centre[1]), blade), colour)]
    return render(width, height, shapes)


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
