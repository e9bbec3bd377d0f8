# Draws the skin's small images (run in this folder): icons of the test
# pages, RGBA PNGs made with zlib alone.
import zlib, struct, math
def png(name, w, h, px):
    raw = b''.join(b'\0' + bytes(sum((px(x, y) for x in range(w)), ())) for y in range(h))
    def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    open(name, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))
T = (0, 0, 0, 0)
def seg(x, y, x0, y0, x1, y1, r):
    dx, dy = x1 - x0, y1 - y0
    t = max(0, min(1, ((x - x0) * dx + (y - y0) * dy) / float(dx * dx + dy * dy)))
    return math.hypot(x - x0 - t * dx, y - y0 - t * dy) <= r
def monitor(x, y):
    if 3 <= x <= 28 and 4 <= y <= 21: return (40, 40, 48, 255) if x in (3, 28) or y in (4, 21) else (60, 130, 210, 255)
    if 14 <= x <= 17 and 22 <= y <= 25: return (70, 70, 80, 255)
    if 9 <= x <= 22 and 26 <= y <= 27: return (70, 70, 80, 255)
    return T
def tools(x, y):
    if math.hypot(x - 22, y - 9) <= 6 and not math.hypot(x - 25, y - 6) <= 3: return (110, 110, 120, 255)
    if seg(x, y, 20, 11, 6, 25, 2.2): return (180, 90, 40, 255)
    return T
def undo(x, y):
    d = math.hypot(x - 8, y - 9)
    if 4 <= d <= 6 and not (x < 8 and y > 9): return (40, 110, 200, 255)
    if seg(x, y, 2, 10, 5, 13, 1) or seg(x, y, 2, 10, 6, 9, 1): return (40, 110, 200, 255)
    return T
def cut(x, y):
    if 1.3 <= math.hypot(x - 4, y - 12) <= 2.6 or 1.3 <= math.hypot(x - 11, y - 12) <= 2.6: return (200, 50, 50, 255)
    if seg(x, y, 5, 10, 11, 1, 0.8) or seg(x, y, 10, 10, 4, 1, 0.8): return (90, 90, 90, 255)
    return T
def box(x, y, x0, y0, x1, y1):
    return x0 <= x <= x1 and y0 <= y <= y1
def copy(x, y):
    for (x0, y0) in ((6, 5), (2, 1)):
        if box(x, y, x0, y0, x0 + 8, y0 + 10):
            return (60, 60, 70, 255) if x in (x0, x0 + 8) or y in (y0, y0 + 10) else (255, 255, 255, 255)
    return T
def paste(x, y):
    if box(x, y, 5, 0, 10, 2): return (90, 90, 90, 255)
    if box(x, y, 2, 1, 13, 15): return (150, 100, 50, 255) if x in (2, 13) or y in (1, 15) else (235, 225, 200, 255)
    return T
def template(x, y):
    if box(x, y, 3, 1, 12, 14):
        if x in (3, 12) or y in (1, 14): return (60, 60, 70, 255)
        if y in (4, 7, 10) and 5 <= x <= 10: return (90, 130, 190, 255)
        return (255, 255, 255, 255)
    return T
def connections(x, y):
    if math.hypot(x - 3, y - 12) <= 2.5 or math.hypot(x - 12, y - 3) <= 2.5: return (40, 140, 60, 255)
    if seg(x, y, 3, 12, 12, 3, 0.8): return (60, 60, 70, 255)
    return T
def columns(x, y):
    if box(x, y, 1, 2, 14, 13):
        if x in (1, 14) or y in (2, 13) or x in (5, 10): return (60, 60, 70, 255)
        return (220, 230, 245, 255) if y < 5 else (255, 255, 255, 255)
    return T
def checked(x, y):
    if seg(x, y, 3, 8, 6, 12, 1.2) or seg(x, y, 6, 12, 13, 3, 1.2): return (30, 150, 40, 255)
    return T
for name, size, f in (('terminals.png', 32, monitor), ('tools.png', 32, tools), ('edit-undo.png', 16, undo),
                      ('edit-cut.png', 16, cut), ('edit-copy.png', 16, copy), ('edit-paste.png', 16, paste),
                      ('template.png', 16, template), ('connections.png', 16, connections), ('checked.png', 16, checked),
                      ('columns.png', 16, columns)):
    png(name, size, size, f)
