#!/usr/bin/env python3
"""Writes the small seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Only the standard library is used; the JPEG seeds need cjpeg (libjpeg-turbo's
tools) and are skipped without it.
"""
import os
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


# format_readers: the first byte picks the reader (see format_readers.cpp).
FORMAT_PICK = {".pcx": 0, ".dcx": 1, ".tga": 2, ".ico": 3, ".cur": 4, ".ppm": 5, ".pgm": 5, ".pbm": 5,
               ".wbmp": 6, ".bmp": 7, ".png": 8, ".gif": 9, ".tif": 10}


def put(target, name, data):
    if target == "format_readers":
        data = bytes([FORMAT_PICK[os.path.splitext(name)[1]]]) + data
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# --- text ---------------------------------------------------------------
INI = ("[Settings]\r\nWidth=640\r\nHex=$FF\r\nFlag=1\r\nScale=1.5\r\nWhen=2024-01-02 10:20:30\r\n"
       "Bin=0A0B0C\r\n; comment\r\n[Other]\r\nName=value with = sign\r\n\r\n[Empty]\r\n")


def text_seeds():
    put("ini_file", "ansi.ini", INI.encode("latin-1"))
    put("ini_file", "utf8_bom.ini", b"\xef\xbb\xbf" + (INI + "Umlaut=\u00e4\u00f6\r\n").encode("utf-8"))
    put("ini_file", "utf16le_bom.ini", b"\xff\xfe" + (INI + "Greek=\u03b1\u03b2\r\n").encode("utf-16-le"))
    lines = "one\r\ntwo=2\nthree\rfour=\u00e9\r\n"
    put("wide_strings_load", "bom_utf16le", b"\x00" + b"\xff\xfe" + lines.encode("utf-16-le"))
    put("wide_strings_load", "bom_utf16be", b"\x00" + b"\xfe\xff" + lines.encode("utf-16-be"))
    put("wide_strings_load", "bom_utf8", b"\x00" + b"\xef\xbb\xbf" + lines.encode("utf-8"))
    put("wide_strings_load", "no_bom_ansi", b"\x00" + lines.encode("latin-1"))
    put("wide_strings_load", "raw_utf16", b"\x01" + lines.encode("utf-16-le"))
    put("wide_strings_load", "cp1252", b"\x02" + "a=\u20ac\r\n".encode("cp1252"))
    put("wide_strings_load", "cp65001", b"\x03" + "a=\u20ac\r\n".encode("utf-8"))


# --- BMP and ICO ---------------------------------------------------------
def bmp_info(w, h, bpp, compression=0, colors=0, image_size=0):
    return struct.pack("<IiiHHIIiiII", 40, w, h, 1, bpp, compression, image_size, 2835, 2835, colors, 0)


def bmp_file(info, palette, pixels):
    off = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", off + len(pixels), 0, 0, off) + info + palette + pixels


def gray_palette(n):
    return b"".join(bytes((i * 255 // max(n - 1, 1),) * 3) + b"\0" for i in range(n))


def bmp_seeds():
    px24 = b"\x00\x00\xff\x00\xff\x00\x00\x00" + b"\xff\x00\x00\xff\xff\xff\x00\x00"  # 2x2, rows padded to 8
    put("bmp_reader", "rgb24_2x2.bmp", bmp_file(bmp_info(2, 2, 24), b"", px24))
    put("bmp_reader", "topdown24_2x2.bmp", bmp_file(bmp_info(2, -2, 24), b"", px24))
    put("bmp_reader", "pal8_4x2.bmp", bmp_file(bmp_info(4, 2, 8, colors=4), gray_palette(4), bytes([0, 1, 2, 3, 3, 2, 1, 0])))
    put("bmp_reader", "pal4_3x1.bmp", bmp_file(bmp_info(3, 1, 4, colors=16), gray_palette(16), bytes([0x12, 0x30, 0, 0])))
    put("bmp_reader", "mono_9x1.bmp", bmp_file(bmp_info(9, 1, 1, colors=2), gray_palette(2), bytes([0xA5, 0x80, 0, 0])))
    rle8 = bytes([2, 1, 0, 3, 5, 6, 7, 0, 0, 0, 2, 1, 1, 2, 1, 0, 0, 0, 1])
    put("bmp_reader", "rle8_4x3.bmp", bmp_file(bmp_info(4, 3, 8, 1, 8, len(rle8)), gray_palette(8), rle8))
    rle4 = bytes([4, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 0, 0, 1])
    put("bmp_reader", "rle4_4x2.bmp", bmp_file(bmp_info(4, 2, 4, 2, 16, len(rle4)), gray_palette(16), rle4))
    masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    put("bmp_reader", "rgb565_2x1.bmp", bmp_file(bmp_info(2, 1, 16, 3), masks, b"\x1f\x00\xe0\x07"))
    put("bmp_reader", "bgra32_1x2.bmp", bmp_file(bmp_info(1, 2, 32), b"", b"\x01\x02\x03\x80\x04\x05\x06\xff"))
    core = struct.pack("<IHHHH", 12, 2, 1, 1, 8)
    put("bmp_reader", "core_pal8_2x1.bmp", bmp_file(core, b"\0\0\0\xff\xff\xff", b"\x00\x01\x00\x00"))

    # ICO: one 32-bit 2x2 image with its AND mask, one 8-bit 4x4, one PNG entry.
    def dib(w, h, bpp, palette, xor_rows, colors=0):
        row_and = ((w + 31) // 32) * 4
        return bmp_info(w, h * 2, bpp, colors=colors) + palette + xor_rows + b"\0" * (row_and * h)

    img32 = dib(2, 2, 32, b"", bytes(range(16)))
    img8 = dib(4, 4, 8, gray_palette(4), bytes([i % 4 for i in range(16)]), colors=4)
    png = b"\x89PNG\r\n\x1a\n" + b"\0" * 16

    def ico(images, kind=1):
        out = struct.pack("<HHH", 0, kind, len(images))
        off = 6 + 16 * len(images)
        body = b""
        for (w, h, bpp, data) in images:
            out += struct.pack("<BBBBHHII", w, h, 0, 0, 1, bpp, len(data), off + len(body))
            body += data
        return out + body

    put("ico_reader", "two_images.ico", ico([(2, 2, 32, img32), (4, 4, 8, img8)]))
    put("ico_reader", "png_entry.ico", ico([(16, 16, 32, png), (2, 2, 32, img32)]))
    put("ico_reader", "cursor.cur", ico([(2, 2, 32, img32)], kind=2))
    put("format_detect", "bmp", b"\x00" + bmp_file(bmp_info(2, 2, 24), b"", px24))


# --- JPEG ----------------------------------------------------------------
def cjpeg(ppm, *args):
    try:
        return subprocess.run(["cjpeg", *args], input=ppm, capture_output=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None


def app(code, payload):
    return bytes([0xFF, code]) + struct.pack(">H", len(payload) + 2) + payload


def insert_markers(jpeg, markers):
    return jpeg[:2] + b"".join(markers) + jpeg[2:]


def iptc_block():
    ds = b""
    for rec, dset, text in ((2, 5, b"Title"), (2, 25, b"key1"), (2, 25, b"key2"), (2, 120, b"Caption text")):
        ds += bytes([0x1C, rec, dset]) + struct.pack(">H", len(text)) + text
    return ds


def photoshop_app13():
    iptc = iptc_block()
    res = b"8BIM" + struct.pack(">H", 0x0404) + b"\0\0" + struct.pack(">I", len(iptc)) + iptc
    if len(iptc) % 2:
        res += b"\0"
    resolution = b"8BIM" + struct.pack(">H", 0x03ED) + b"\0\0" + struct.pack(">I", 16) + \
        struct.pack(">IHHIHH", 72 << 16, 1, 1, 72 << 16, 1, 1)
    return b"Photoshop 3.0\0" + resolution + res


def jpeg_seeds():
    w, h = 16, 8
    rgb = bytes((x * 15, y * 30, (x + y) * 10) [c] for y in range(h) for x in range(w) for c in range(3))
    ppm = b"P6 %d %d 255\n" % (w, h) + rgb
    pgm = b"P5 %d %d 255\n" % (w, h) + bytes((x * 15) for y in range(h) for x in range(w))
    base = cjpeg(ppm, "-quality", "50")
    if base is None:
        print("cjpeg not found: JPEG seeds skipped", file=sys.stderr)
        return
    prog = cjpeg(ppm, "-progressive", "-quality", "50")
    gray = cjpeg(pgm, "-quality", "50")
    sub = cjpeg(ppm, "-sample", "1x1", "-restart", "1", "-optimize")
    icc = b"ICC_PROFILE\0" + bytes([1, 1]) + struct.pack(">I", 128) + b"\0" * 124
    exif = b"Exif\0\0" + b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", 1) + \
        struct.pack("<HHII", 0x011A, 5, 1, 26) + struct.pack("<I", 0) + struct.pack("<II", 300, 1)
    xmp = b"http://ns.adobe.com/xap/1.0/\0<x:xmpmeta>x</x:xmpmeta>"
    meta = insert_markers(base, [app(0xE1, exif), app(0xE1, xmp), app(0xE2, icc), app(0xED, photoshop_app13()),
                                 app(0xFE, b"a comment")])
    for target in ("jpeg_reader", "watermark_jpeg"):
        put(target, "baseline.jpg", base)
        put(target, "progressive.jpg", prog)
        put(target, "gray.jpg", gray)
        put(target, "restart_444.jpg", sub)
        put(target, "metadata.jpg", meta)
    put("jpeg_reader", "junk_before.jpg", b"garbage!" * 4 + base)
    put("format_detect", "jpeg", b"\x00" + base)
    put("format_detect", "jpeg_offset", b"\x05" + b"xxxxx" + base)
    put("jpeg_markers", "walk_meta", b"\x00" + meta)
    put("jpeg_markers", "walk_junk", b"\x00" + b"junk" * 10 + base + b"tail")
    put("jpeg_markers", "iptc_bare", b"\x01" + iptc_block())
    put("jpeg_markers", "iptc_photoshop", b"\x01" + photoshop_app13())
    put("jpeg_markers", "app13_resolution", b"\x02" + photoshop_app13())
    put("jpeg_markers", "payloads_exif", b"\x03" + bytes([0xE1, len(exif)]) + exif + bytes([0xE2, len(icc) & 0xFF]) + icc)
    put("jpeg_markers", "payloads_xmp", b"\x03" + xmp)


# --- detection, raw container, zlib, 32-bit bitmap ------------------------
def misc_seeds():
    for name, sig in (("png", b"\x89PNG\r\n\x1a\n" + b"\0" * 24), ("gif", b"GIF89a" + b"\0" * 20),
                      ("tiff_le", b"II*\0\x08\0\0\0" + b"\0" * 24), ("tiff_be", b"MM\0*\0\0\0\x08" + b"\0" * 24),
                      ("pcx", b"\x0a\x05\x01\x08" + b"\0" * 140), ("avi", b"RIFF\0\0\0\0AVI LIST" + b"\0" * 20),
                      ("psd", b"8BPS\0\x01" + b"\0" * 30), ("jp2", b"\0\0\0\x0cjP  \r\n\x87\n" + b"\0" * 20),
                      ("j2k", b"\xff\x4f\xff\x51" + b"\0" * 30), ("pnm", b"P6\n2 2\n255\n" + b"\0" * 12),
                      ("ico", b"\0\0\1\0\1\0" + b"\0" * 30), ("wmf", b"\xd7\xcd\xc6\x9a" + b"\0" * 30),
                      ("dcx", b"\xb1\x68\xde\x3a" + b"\0" * 30), ("tga", b"\0\0\2" + b"\0" * 40 + b"TRUEVISION-XFILE.\0")):
        put("format_detect", name, b"\x00" + sig)

    def raw(w, h, fmt, bits, pal=b"", rows=None, alpha=None):
        row = ((w * bits + 31) // 32) * 4
        head = b"TIEBITMAPRAW" + struct.pack("<ii", 0, len(pal) // 3) + pal
        head += struct.pack("<iiBBiddiiiiBii", w, h, fmt, 1, 256, 0.0, 1.0, 0, 0, 0, 0, 0, 0, 32)
        body = rows if rows is not None else bytes(row * h)
        tail = b"\0" if alpha is None else b"\1" + alpha + b"\1"
        return head + body + tail

    put("bitmap_raw", "rgb24_2x2", raw(2, 2, 5, 24, rows=bytes(range(16))))
    put("bitmap_raw", "pal8_3x1", raw(3, 1, 2, 8, pal=bytes(range(12)), rows=b"\0\1\2\3"))
    put("bitmap_raw", "gray1_9x2", raw(9, 2, 1, 1, rows=b"\xff\x80\0\0\x00\x00\0\0"))
    put("bitmap_raw", "rgb24_alpha_1x1", raw(1, 1, 5, 24, rows=b"\1\2\3\0", alpha=b"\x80\0\0\0"))
    put("bitmap_raw", "empty", raw(0, 0, 0, 0))

    put("zlib_inflate", "text", zlib.compress(b"hello hello hello zlib " * 20))
    put("zlib_inflate", "stored", zlib.compress(bytes(range(256)), 0))
    put("zlib_inflate", "best", zlib.compress(bytes(4096), 9) + b"trailing")
    put("zlib_inflate", "two_streams", zlib.compress(b"a" * 100) + zlib.compress(b"b" * 100))

    put("bitmap32_data", "2x2", struct.pack("<ii", 2, 2) + bytes(range(16)))
    put("bitmap32_data", "1x3_extra", struct.pack("<ii", 1, 3) + bytes(range(12)) + b"more")
    put("bitmap32_data", "empty", struct.pack("<ii", 0, 5))


# --- camera RAW -----------------------------------------------------------
def tiff_le(entries, extra=b""):
    """A little-endian TIFF with one directory; entries are (tag, type, count, value)."""
    ifd = struct.pack("<H", len(entries))
    for tag, typ, count, value in entries:
        ifd += struct.pack("<HHII", tag, typ, count, value)
    return b"II*\x00" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0) + extra


def lossless_jpeg(rows, cols, values):
    """A lossless JPEG of two components; one table: length k has the 5-bit code k."""
    def seg(tag, data):
        return struct.pack(">HH", tag, len(data) + 2) + data
    out = b"\xff\xd8" + seg(0xFFC3, bytes([12]) + struct.pack(">HH", rows, cols // 2) + b"\x02")
    dht = b""
    for t in (0, 1):
        dht += bytes([t]) + bytes(4) + bytes([17]) + bytes(11) + bytes(range(17))
    out += seg(0xFFC4, dht) + seg(0xFFDA, b"\x01\x00")
    bits, vpred, hpred = [], [2048, 2048], [0, 0]
    for r in range(rows):
        for c in range(cols):
            v = values[r * cols + c]
            d = v - (vpred[c] if c < 2 else hpred[c & 1])
            n = abs(d).bit_length()
            bits += [(n >> i) & 1 for i in range(4, -1, -1)]
            code = d if d >= 0 else d + (1 << n) - 1
            bits += [(code >> i) & 1 for i in range(n - 1, -1, -1)]
            if c < 2:
                vpred[c] = v
            hpred[c & 1] = v
    bits += [1] * (-len(bits) % 8)
    for i in range(0, len(bits), 8):
        byte = int("".join(map(str, bits[i:i + 8])), 2)
        out += bytes([byte]) + (b"\x00" if byte == 0xFF else b"")
    return out + bytes(8)


def raw_seeds():
    # Leaf: tag 324 gives the data; 8 x 6 big-endian words follow the names.
    names_at = 8 + 2 + 12 * 4 + 4
    words = b"".join(struct.pack(">H", 1000 + 37 * i) for i in range(48))
    put("camera_raw", "leaf.tif", tiff_le(
        [(256, 4, 1, 8), (257, 4, 1, 6), (271, 2, 5, names_at), (324, 4, 1, names_at + 64)],
        b"Leaf".ljust(64, b"\x00") + words))
    # Nucore "BR": header, then little-endian words from 64.
    head = b"BR" + bytes(8) + struct.pack("<IIII", 64, 0, 6, 4)
    put("camera_raw", "nucore.raw", head.ljust(64, b"\x00") + bytes(range(48)))
    # CIFF: a heap with the name record and the size record.
    heap = bytearray(64)
    heap[0:16] = b"Canon\x00Canon EOS D30\x00"[:16]
    recs = struct.pack("<H", 2) + struct.pack("<HII", 0x080A, 16, 0) + struct.pack("<HII", 0x1031, 8, 16)
    body = bytes(heap) + recs
    ciff = b"II" + struct.pack("<I", 26) + b"HEAPCCDR" + bytes(12) + body + struct.pack("<I", len(heap))
    put("camera_raw", "ciff.crw", ciff)
    put("camera_raw", "rollei.rdc", b"DSC-Image\nHDR=64\nX  =16\nY  =8\nTX =2\nTY =2\nEOHD\n".ljust(200, b"\x00"))
    put("camera_raw", "mrw.mrw", b"\x00MRM" + struct.pack(">I", 40) + bytes(40) + tiff_le([(271, 2, 8, 0)]))
    fov = bytearray(320)
    fov[0:4] = b"FOVb"
    struct.pack_into("<I", fov, 316, 200)
    struct.pack_into("<II", fov, 200, 0x464D4143, 100)
    struct.pack_into("<I", fov, 108, 0)
    props = "CAMMANUF\x00SIGMA\x00CAMMODEL\x00SD9\x00".encode()
    for i, ch in enumerate(props):
        struct.pack_into("<H", fov, 124 + 2 * i, ch)
    put("camera_raw", "foveon.x3f", bytes(fov))
    put("camera_raw", "phase.tif", b"MMMMRawT" + bytes(200))
    # Headerless files are known by their size: the smaller Kodak DC20.
    put("camera_raw", "dc20.k25", bytes((40 + i % 50) if i >= 257 else 0 for i in range(62464)))
    # Kodak TIFFs with their raw data behind a sub-directory: lossless JPEG
    # (compression 7) and both 65000 codings.
    def kodak(compression, photometric, data):
        names_at = 8 + 2 + 12 * 3 + 4
        sub_at = names_at + 64
        sub = struct.pack("<H", 5)
        data_at = sub_at + 2 + 12 * 5 + 4
        for tag, value in ((256, 8), (257, 4), (259, compression), (262, photometric), (273, data_at)):
            sub += struct.pack("<HHII", tag, 4, 1, value)
        sub += struct.pack("<I", 0)
        return tiff_le([(271, 2, 6, names_at), (272, 2, 9, names_at + 32), (330, 4, 1, sub_at)],
                       b"Kodak".ljust(32, b"\x00") + b"DCS TEST".ljust(32, b"\x00") + sub + data)
    put("camera_raw", "kodak_ljpeg.tif", kodak(7, 32803, lossless_jpeg(4, 8, [(i * 397) % 4096 for i in range(32)])))
    put("camera_raw", "kodak_65000.tif", kodak(65000, 32803, bytes([0x22] * 4 + [0, 0xB6] + list(range(64)))))
    put("camera_raw", "kodak_yuv.tif", kodak(65000, 2, bytes([0x21, 0x43] * 8 + list(range(64)))))
    # Canon CIFF of an unlisted model: 16 x 8 values, table pair 1.
    heap = bytearray(b"Canon\x00Canon Test\x00".ljust(32, b"\x00"))
    heap += struct.pack("<HHH", 0, 16, 8).ljust(12, b"\x00")  # sensor size at 32
    heap += struct.pack("<I", 1)                               # decoder table at 44
    recs = [(0x080A, 32, 0), (0x1031, 12, 32), (0x1835, 4, 44)]
    table = struct.pack("<H", len(recs)) + b"".join(struct.pack("<HII", *r) for r in recs)
    crw = b"II" + struct.pack("<I", 26) + b"HEAPCCDR" + bytes(12)
    crw += bytes(heap) + table + struct.pack("<I", len(heap))
    crw = crw.ljust(540, b"\x00") + bytes((i * 37) & 0xFF for i in range(200))
    put("camera_raw", "canon_compressed.crw", crw)


# --- watermark picture readers (first byte: 0 PNG, 1 TIFF, 2 EPS) ---------
def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_file(w, h, depth, color, rows, interlace=0, extra=b""):
    ihdr = struct.pack(">IIBBBBB", w, h, depth, color, 0, 0, interlace)
    z = zlib.compress(rows)
    half = len(z) // 2
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + extra + png_chunk(b"IDAT", z[:half]) +
            png_chunk(b"IDAT", b"") + png_chunk(b"IDAT", z[half:]) + png_chunk(b"IEND", b""))


def tiff_file(w, h, tags, strips, big=False):
    """Strips first, then out-of-line values, then the directory."""
    e = ">" if big else "<"
    out = (b"MM" if big else b"II") + struct.pack(e + "HI", 42, 0)
    offsets = []
    for strip in strips:
        offsets.append(len(out))
        out += strip
    tags = dict(tags)
    tags[273] = (4, offsets)
    tags[279] = (4, [len(x) for x in strips])
    tags.setdefault(256, (4, [w]))
    tags.setdefault(257, (4, [h]))
    sizes = {1: "B", 2: "B", 3: "H", 4: "I", 5: "I", 7: "B"}
    entries = b""
    for tag in sorted(tags):
        kind, values = tags[tag]
        data = b"".join(struct.pack(e + sizes[kind], v) for v in values)
        count = len(values) // 2 if kind == 5 else len(values)
        if len(data) <= 4:
            field = data.ljust(4, b"\0")
        else:
            field = struct.pack(e + "I", len(out))
            out += data + (b"\0" if len(data) % 2 else b"")
        entries += struct.pack(e + "HHI", tag, kind, count) + field
    ifd = len(out)
    out = out[:4] + struct.pack(e + "I", ifd) + out[8:]
    return out + struct.pack(e + "H", len(tags)) + entries + b"\0\0\0\0"


def packbits(data):
    out = b""
    for i in range(0, len(data), 128):
        piece = data[i:i + 128]
        out += bytes([len(piece) - 1]) + piece
    return out


def watermark_reader_seeds():
    t = "watermark_readers"
    rgba = b"".join(b"\0" + bytes((x * 60, y * 80, 90, 255 if x else 0) [c] for x in range(4) for c in range(4))
                    for y in range(3))
    put(t, "rgba8.png", b"\x00" + png_file(4, 3, 8, 6, rgba))
    gray2 = b"".join(b"\2" + bytes([0x1B, 0xE4]) for y in range(3))
    put(t, "gray2_trns.png", b"\x00" + png_file(8, 3, 2, 0, gray2, extra=png_chunk(b"tRNS", b"\0\3")))
    pal = png_chunk(b"PLTE", bytes(range(12))) + png_chunk(b"tRNS", b"\0\x80") + png_chunk(b"gAMA", struct.pack(">I", 45455))
    put(t, "pal4.png", b"\x00" + png_file(4, 2, 4, 3, b"\1\x01\x23\4\x32\x10", extra=pal))
    # Adam7 of a 3x3 16-bit gray picture: passes 1, 4 (column 2), 5 (row 2), 6 and 7.
    px = lambda x, y: struct.pack(">H", (x * 3 + y) * 7000)
    adam7 = (b"\0" + px(0, 0) + b"\0" + px(2, 0) + b"\0" + px(0, 2) + px(2, 2) +
             b"\0" + px(1, 0) + b"\0" + px(1, 2) + b"\0" + px(0, 1) + px(1, 1) + px(2, 1))
    put(t, "gray16_adam7.png", b"\x00" + png_file(3, 3, 16, 0, adam7, interlace=1,
                                                     extra=png_chunk(b"bKGD", b"\0\1") + png_chunk(b"tEXt", b"a\0b")))

    gray = bytes(range(0, 240, 20))
    put(t, "gray8.tif", b"\x01" + tiff_file(4, 3, {258: (3, [8]), 259: (3, [1]), 262: (3, [1]), 278: (3, [2])},
                                              [gray[:8], gray[8:]]))
    rgb = bytes((i * 37) & 0xFF for i in range(4 * 2 * 3))
    put(t, "rgb_packbits_be.tif", b"\x01" + tiff_file(4, 2, {258: (3, [8, 8, 8]), 259: (3, [32773]), 262: (3, [2]),
                                                             277: (3, [3]), 284: (3, [1]), 282: (5, [72, 1]),
                                                             296: (3, [3])}, [packbits(rgb)], big=True))
    diff = b"".join(bytes([10, 20, 30, 1, 1, 1, 2, 2, 2, 3, 3, 3]) for y in range(2))
    put(t, "rgb_deflate_predictor.tif", b"\x01" + tiff_file(4, 2, {258: (3, [8, 8, 8]), 259: (3, [8]), 262: (3, [2]),
                                                                   277: (3, [3]), 317: (3, [2])},
                                                              [zlib.compress(diff)]))
    cmap = [i * 1300 for i in range(48)]
    put(t, "palette4.tif", b"\x01" + tiff_file(4, 2, {258: (3, [4]), 259: (3, [1]), 262: (3, [3]), 320: (3, cmap)},
                                                 [bytes([0x01, 0x23, 0x45, 0x67])]))
    # Modified Huffman rows of 8 pixels: white 2, black 2, white 4, byte aligned.
    row = bytes([0b01111110, 0b11000000])
    put(t, "fax_mh.tif", b"\x01" + tiff_file(8, 3, {258: (3, [1]), 259: (3, [2]), 262: (3, [0])}, [row * 3]))
    put(t, "fax_g3.tif", b"\x01" + tiff_file(8, 2, {258: (3, [1]), 259: (3, [3]), 262: (3, [0]), 266: (3, [1])},
                                               [bytes([0x00, 0x10, 0x7E, 0xC0, 0x01, 0x7E, 0xC0])]))
    ycc = bytes([128, 128, 128, 200, 100, 150] * 2)
    put(t, "ycbcr.tif", b"\x01" + tiff_file(2, 2, {258: (3, [8, 8, 8]), 259: (3, [1]), 262: (3, [6]), 277: (3, [3]),
                                                   530: (3, [1, 1])}, [ycc]))
    ppm = b"P6 16 8 255\n" + bytes((x * 15, y * 30, 99)[c] for y in range(8) for x in range(16) for c in range(3))
    jpeg = cjpeg(ppm, "-quality", "50", "-sample", "1x1")
    if jpeg is not None:
        put(t, "jpeg.tif", b"\x01" + tiff_file(16, 8, {258: (3, [8, 8, 8]), 259: (3, [7]), 262: (3, [6]),
                                                      277: (3, [3]), 284: (3, [1]), 530: (3, [1, 1])}, [jpeg]))
    preview = tiff_file(4, 3, {258: (3, [8]), 259: (3, [1]), 262: (3, [1])}, [gray])
    eps = struct.pack("<IIIIIIIH", 0xC6D3D0C5, 0, 0, 0, 0, 40, len(preview), 0xFFFF) + b"%!PS-Adobe" + preview
    put(t, "preview.eps", b"\x02" + eps)


# --- AVI -----------------------------------------------
def riff_chunk(cid, data):
    return cid + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")


def avi_file(fmt, frames, frame_id=b"00db", rate=25):
    strh = b"vids" + b"\0" * 16 + struct.pack("<IIII", 1, rate, 0, len(frames)) + b"\0" * 20
    strl = riff_chunk(b"LIST", b"strl" + riff_chunk(b"strh", strh) + riff_chunk(b"strf", fmt))
    hdrl = riff_chunk(b"LIST", b"hdrl" + riff_chunk(b"avih", b"\0" * 56) + strl)
    movi = riff_chunk(b"LIST", b"movi" + b"".join(riff_chunk(frame_id, f) for f in frames))
    return riff_chunk(b"RIFF", b"AVI " + hdrl + movi)


def avi_seeds():
    px24 = b"\x00\x00\xff\x00\xff\x00\x00\x00" + b"\xff\x00\x00\xff\xff\xff\x00\x00"
    put("avi_reader", "rgb24.avi", avi_file(bmp_info(2, 2, 24), [px24, b"", px24]))
    put("avi_reader", "pal8.avi", avi_file(bmp_info(4, 1, 8, colors=2) + gray_palette(2), [b"\0\1\1\0"]))
    ppm = b"P6 8 8 255\n" + bytes((x * 30, y * 30, 99)[c] for y in range(8) for x in range(8) for c in range(3))
    jpeg = cjpeg(ppm, "-quality", "50")
    if jpeg is not None:
        mjpg = struct.unpack("<I", b"MJPG")[0]
        put("avi_reader", "mjpeg.avi", avi_file(bmp_info(8, 8, 24, compression=mjpg), [jpeg], b"00dc"))


def tiff_reader_seeds():
    t = "format_readers"
    rgb = bytes(range(48))
    base = {258: (3, [8, 8, 8]), 259: (3, [1]), 262: (3, [2]), 277: (3, [3])}
    put(t, "tiff_rgb_le.tif", tiff_file(4, 4, base, [rgb[:24], rgb[24:]]))
    put(t, "tiff_grey_be_packbits.tif", tiff_file(8, 2, {258: (3, [8]), 259: (3, [32773]), 262: (3, [0])},
                                                  [packbits(bytes(range(16)))], big=True))
    cmap = [i * 257 for i in range(16)] * 3
    put(t, "tiff_palette4.tif", tiff_file(4, 2, {258: (3, [4]), 262: (3, [3]), 320: (3, cmap)}, [b"\x01\x23\x45\x67"]))
    diff = bytes([10, 20, 30, 1, 1, 1, 2, 2, 2, 3, 3, 3] * 2)
    put(t, "tiff_deflate_pred.tif", tiff_file(4, 2, {**base, 259: (3, [8]), 317: (3, [2])},
                                              [zlib.compress(diff)], big=True))
    put(t, "tiff_tiles.tif", tiff_file(5, 3, {**base, 322: (3, [16]), 323: (3, [16])},
                                       [bytes(768), bytes(range(256)) * 3]))
    # Subsampled YCbCr (two bytes a pixel) with a predictor, and in planes.
    ycc = {258: (3, [8, 8, 8]), 262: (3, [6]), 277: (3, [3]), 530: (3, [2, 1])}
    put(t, "tiff_ycbcr21_pred.tif", tiff_file(6, 4, {**ycc, 259: (3, [8]), 317: (3, [2])},
                                              [zlib.compress(bytes(range(48)))]))
    put(t, "tiff_ycbcr21_planar.tif", tiff_file(6, 4, {**ycc, 259: (3, [1]), 284: (3, [2])},
                                                [bytes([p]) * 24 for p in (1, 2, 3)]))
    put(t, "tiff_planar_rgba.tif", tiff_file(2, 2, {258: (3, [8] * 4), 262: (3, [2]), 277: (3, [4]), 284: (3, [2]),
                                                   338: (3, [2])}, [b"\x01\x02\x03\x04"] * 4))


# --- metafiles ----------------------------------------------------------
def wmf_record(function, words, tail=b""):
    body = b"".join(struct.pack("<h" if w < 0 else "<H", w) for w in words) + tail
    if len(body) % 2:
        body += b"\0"
    return struct.pack("<IH", 3 + len(body) // 2, function) + body


def emf_record(kind, dwords, tail=b""):
    body = b"".join(struct.pack("<i" if d < 0 else "<I", d) for d in dwords) + tail
    body += b"\0" * (-len(body) % 4)
    return struct.pack("<II", kind, 8 + len(body)) + body


def metafile_seeds():
    t = "metafile_player"
    dib = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, 16, 0, 0, 0, 0) + b"\0\0\xff\0\xff\0\0\0" * 2
    records = (wmf_record(0x02FA, [0, 2, 0, 0xFF, 0]) + wmf_record(0x02FC, [0, 0xFF00, 0, 0]) +
               wmf_record(0x012D, [0]) + wmf_record(0x012D, [1]) + wmf_record(0x020C, [100, 100]) +
               wmf_record(0x041B, [80, 80, 20, 20]) + wmf_record(0x0418, [90, 90, 10, 10]) +
               wmf_record(0x0324, [3, 0, 0, 50, 0, 25, 25]) + wmf_record(0x081A, [0, 50, 50, 100, 100, 100, 0, 0]) +
               wmf_record(0x02FB, [-12, 0, 0, 0, 400, 0, 0], b"Sans\0") + wmf_record(0x012D, [2]) +
               wmf_record(0x0521, [2, 0x6968, 10, 10]) +
               wmf_record(0x0B41, [0x20, 0xCC, 2, 2, 0, 0, 40, 40, 0, 0], dib) + wmf_record(0, []))
    header = struct.pack("<HHHIHIH", 1, 9, 0x300, 9 + len(records) // 2, 4, 20, 0)
    placeable = struct.pack("<IHhhhhHIH", 0x9AC6CDD7, 0, 0, 0, 100, 100, 96, 0, 0)
    put(t, "placeable.wmf", placeable + header + records)
    put(t, "plain.wmf", header + records)
    f = lambda v: struct.unpack("<I", struct.pack("<f", v))[0]
    text = "Hi".encode("utf-16-le")
    body = (emf_record(39, [1, 0, 0xFF, 0]) + emf_record(37, [1]) + emf_record(38, [2, 0, 3, 0, 0xFF0000]) +
            emf_record(37, [2]) + emf_record(17, [8]) + emf_record(9, [200, 200]) + emf_record(11, [100, 100]) +
            emf_record(33, []) + emf_record(35, [f(1), f(0.2), f(-0.2), f(1), f(5), f(5)]) +
            emf_record(43, [10, 10, 90, 90]) + emf_record(44, [0, 0, 50, 50, 10, 10]) +
            emf_record(46, [0, 0, 90, 90, 1, 2, 3, 4]) + emf_record(59, []) +
            emf_record(3, [0, 0, 0, 0, 3, 0, 0, 100, 0, 50, 50]) + emf_record(60, []) + emf_record(63, [0, 0, 0, 0]) +
            emf_record(34, [-1]) + emf_record(30, [0, 0, 150, 150]) +
            emf_record(82, [3, -14, 0, 0, 0, 400, 0, 0], "Sans".encode("utf-16-le")) + emf_record(37, [3]) +
            emf_record(84, [0, 0, 0, 0, 1, f(1), f(1), 5, 5, 2, 76, 0, 0, 0, -1, -1, 0], text) +
            emf_record(81, [0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 80, 40, 120, len(dib) - 40, 0, 0xCC0020, 40, 40], dib[:40] + dib[40:]) +
            emf_record(14, [0, 16, 20]))
    head = struct.pack("<II4i4iIIIIHHIIIiiii", 1, 88, 0, 0, 99, 99, 0, 0, 1000, 1000, 0x464D4520, 0x10000,
                       88 + len(body), 25, 8, 0, 0, 0, 0, 2540, 2540, 254, 254)
    put(t, "shapes.emf", head + body)
    # Regions, clipping, gradients, flood fills, arcs, 16-bit poly records and
    # a wide pen: each record kind the player fills or clips with its own code.
    def rgn(*rects):
        return struct.pack("<8I", 32, 1, len(rects), 16 * len(rects), 0, 0, 100, 100) + b"".join(
            struct.pack("<4i", *q) for q in rects)
    region = rgn((10, 10, 60, 40), (20, 40, 80, 90))
    vertex = lambda x, y, r, g, b: struct.pack("<2i4H", x, y, r << 8, g << 8, b << 8, 0xFF00)
    body = (emf_record(39, [1, 0, 0xFF00, 0]) + emf_record(37, [1]) +
            emf_record(95, [2, 0, 0, 0, 0, 0x12200, 7, 0, 0x0000FF, 0, 0]) + emf_record(37, [2]) +
            emf_record(71, [0, 0, 100, 100, len(region), 1], region) +
            emf_record(72, [0, 0, 100, 100, len(region), 1, 2, 3], region) +
            emf_record(73, [0, 0, 100, 100, len(region)], region) +
            emf_record(74, [0, 0, 100, 100, len(region)], region) +
            emf_record(75, [len(region), 1], region) +
            emf_record(118, [0, 0, 100, 100, 3, 1, 2], vertex(0, 0, 255, 0, 0) + vertex(99, 0, 0, 255, 0) +
                       vertex(50, 99, 0, 0, 255) + struct.pack("<3I", 0, 1, 2)) +
            emf_record(118, [0, 0, 100, 100, 2, 1, 0], vertex(5, 5, 255, 255, 0) + vertex(95, 95, 0, 255, 255) +
                       struct.pack("<2I", 0, 1)) +
            emf_record(75, [0, 5]) +
            emf_record(53, [50, 50, 0x00FF00, 1]) +
            emf_record(41, [50, 50, 30, f(10), f(200)]) + emf_record(47, [10, 10, 90, 90, 90, 50, 50, 10]) +
            emf_record(91, [0, 0, 100, 100, 2, 7, 3, 4],
                       struct.pack("<14h", 0, 0, 40, 0, 20, 30, 50, 50, 90, 50, 90, 90, 50, 90)) +
            emf_record(85, [0, 0, 100, 100, 4], struct.pack("<8h", 0, 0, 30, 90, 60, -10, 99, 99)) +
            emf_record(108, [10, 60, 3, 0x100, 1, 0, 0, 0, 0, f(1), f(1)], b"abc") +
            emf_record(14, [0, 16, 20]))
    head = struct.pack("<II4i4iIIIIHHIIIiiii", 1, 88, 0, 0, 99, 99, 0, 0, 1000, 1000, 0x464D4520, 0x10000,
                       88 + len(body), 19, 3, 0, 0, 0, 0, 2540, 2540, 254, 254)
    put(t, "regions.emf", head + body)


# Drawings whose every record covers the picture, under clips that are no
# rectangle, and a placeable frame smaller than what its records draw.
def excluded_clip_wmf(side, fills):
    """A placeable WMF: a hole cut out of the clip of a picture `side` pixels
    a side, then `fills` full rectangles."""
    records = wmf_record(0x02FC, [0, 0xFF, 0, 0]) + wmf_record(0x012D, [0])
    records += wmf_record(0x0415, [side * 5 // 8, side * 5 // 8, side * 3 // 8, side * 3 // 8])  # ExcludeClipRect
    records += wmf_record(0x041B, [side, side, 0, 0]) * fills + wmf_record(0, [])
    header = struct.pack("<HHHIHIH", 1, 9, 0x300, 9 + len(records) // 2, 1, 7, 0)
    placeable = struct.pack("<IHhhhhHIH", 0x9AC6CDD7, 0, 0, 0, side, side, 96, 0, 0)
    return placeable + header + records


def metafile_cost_seeds():
    t = "metafile_player"
    side = 400
    put(t, "excluded_clip_fills.wmf", excluded_clip_wmf(side, 30))
    units = side * 2540 // 960
    region = struct.pack("<8I", 32, 1, 2, 32, 0, 0, units, units) + struct.pack(
        "<8i", 0, 0, units, units // 3, 0, units * 2 // 3, units, units)
    body = (emf_record(39, [1, 0, 0xFF, 0]) + emf_record(37, [1]) + emf_record(75, [len(region), 5], region) +
            emf_record(43, [0, 0, units, units]) * 30 + emf_record(14, [0, 16, 20]))
    head = struct.pack("<II4i4iIIIIHHIIIiiii", 1, 88, 0, 0, units - 1, units - 1, 0, 0, units * 10, units * 10,
                       0x464D4520, 0x10000, 88 + len(body), 35, 2, 0, 0, 0, 0, 2540, 2540, 254, 254)
    put(t, "region_clip_fills.emf", head + body)
    # A circle of 69 points reaching past its frame (0..1369 at 1200 an inch).
    import math
    pts = []
    for i in range(69):
        a = 2 * math.pi * i / 68
        pts += [round(925 + 662 * math.cos(a)), round(925.5 + 661.5 * math.sin(a))]
    records = (wmf_record(0x020C, [1369, 1369]) + wmf_record(0x020B, [0, 0]) + wmf_record(0x0103, [8]) +
               wmf_record(0x02FA, [0, 1, 0, 0, 0]) + wmf_record(0x02FC, [0, 0xFF, 0, 0]) + wmf_record(0x012D, [0]) +
               wmf_record(0x012D, [1]) + wmf_record(0x0324, [69] + pts) + wmf_record(0, []))
    header = struct.pack("<HHHIHIH", 1, 9, 0x300, 9 + len(records) // 2, 2, 3 + 1 + 138, 0)
    placeable = struct.pack("<IHhhhhHIH", 0x9AC6CDD7, 0, 0, 0, 1369, 1369, 1200, 0, 0)
    put(t, "circle_past_frame.wmf", placeable + header + records)


# --- vector objects --------------------------------------------------------
def logfont(height, face=b"Arial"):
    return struct.pack("<5i8B", height, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0) + face.ljust(32, b"\0")


def object_record(kind, corners, body, shadow=False, highlight=False, style=15, pen=(0, 2), brush=0):
    r = struct.pack("<i4iBB", 0, *corners, kind, 0)
    r += struct.pack("<Bdii", 1 if shadow else 0, 3.0, 4, 4) + struct.pack("<i", 80) + b"\0\0\0"
    r += struct.pack("<i", 1) + b"n" + struct.pack("<i", 7)
    r += struct.pack("<iBiiBB", 0xFF, pen[0], pen[1], 0xFF00, brush, style) + struct.pack("<i", 200)
    r += bytes([1 if highlight else 0, 0]) + struct.pack("<i", 2) + b"ud"
    return r + body


def objects_stream(version, records):
    packed = zlib.compress(struct.pack("<i", len(records)) + b"".join(records))
    head = b"IEV" + version + struct.pack("<i", 0) + struct.pack("<d", 1.0) + struct.pack("<ii", 1, 0)
    data = head + packed
    return data[:4] + struct.pack("<i", len(data)) + data[8:]


def objects_seeds():
    font = b"\1" + logfont(-13)
    text = lambda s: struct.pack("<i", len(s)) + s
    records = [
        object_record(1, (5, 5, 60, 40), struct.pack("<BBii", 1, 2, 10, 20) + b"\1"),
        object_record(2, (10, 10, 40, 30), b"\1", shadow=True, highlight=True),
        object_record(4, (0, 0, 50, 50), struct.pack("<dd", 0.5, 3.0) + b"\1"),
        object_record(6, (0, 60, 90, 90), b"\0\0" + text(b"curved") + font +
                      struct.pack("<i4di", 2, 0.0, 0.5, 1.0, 0.5, -10) + b"\1"),
        object_record(7, (5, 100, 95, 100), b"\1" + bytes([1, 0]) + font),
        object_record(7, (5, 120, 95, 140), b"\1" + bytes([4, 2]) + font),
        object_record(8, (0, 0, 20, 20), b"\1" + struct.pack("<i6i4iB", 3, 0, 0, 10, 0, 10, 10, 0, 0, 10, 10, 1)),
        object_record(9, (0, 0, 0, 0), b"\1" + struct.pack("<6i", 80, 50, 50, 50, 50, 10) + font),
        object_record(10, (100, 0, 160, 40), text(b"ab\ncd") + font + b"\1" + struct.pack("<5i", 0, 0, 0, 1, 1) +
                      struct.pack("<i", 2) + bytes(280) + bytes(280) +
                      struct.pack("<BBiiBBiB", 0, 0, 1, 0xFFFFFF, 0, 0, 0, 0) + struct.pack("<4d", 1, 2, 3, 4) +
                      b"\0" + b"\1"),
        object_record(11, (120, 60, 150, 90), struct.pack("<iBBB", 0xFFFF, 0, 1, 3) + struct.pack("<BBii", 0, 1, 8, 12) +
                      b"\0\0" + text(b"label") + font + struct.pack("<i", 0) + b"\1"),
    ]
    put("objects_reader", "every_kind.iev", objects_stream(b"Q", records))
    put("objects_reader", "group.iev", objects_stream(b"Q", [object_record(0, (0, 0, 0, 0), struct.pack("<i", 1)) +
                                                                    records[1]]))


# --- Photoshop ------------------------------------------------------------
def psd_channel(rows, compression, depth=8):
    """One channel's data: compression, then raw, PackBits or zlib rows."""
    if compression == 1:
        enc = [packbits(r) for r in rows]
        return struct.pack(">H", 1) + b"".join(struct.pack(">H", len(e)) for e in enc) + b"".join(enc)
    if compression in (2, 3):
        plain = b""
        for r in rows:
            r = bytearray(r)
            if compression == 3:
                step = 2 if depth == 16 else 1
                for i in range(len(r) - step, step - 1, -step):
                    if step == 2:
                        v = ((r[i] << 8 | r[i + 1]) - (r[i - 2] << 8 | r[i - 1])) & 0xFFFF
                        r[i], r[i + 1] = v >> 8, v & 0xFF
                    else:
                        r[i] = (r[i] - r[i - 1]) & 0xFF
            plain += bytes(r)
        return struct.pack(">H", compression) + zlib.compress(plain)
    return struct.pack(">H", 0) + b"".join(rows)


def psd_file(w, h, mode, depth, channels, layers=(), composite=1, colour=b"", resources=b""):
    """layers: (top, left, bottom, right, [(id, data)]); the merged picture's
    channels come from a pattern."""
    rb = (w * depth + 7) // 8
    out = b"8BPS" + struct.pack(">H6xHIIHH", 1, channels, h, w, depth, mode)
    out += struct.pack(">I", len(colour)) + colour + struct.pack(">I", len(resources)) + resources
    info = b""
    if layers:
        info = struct.pack(">h", len(layers))
        data = b""
        for top, left, bottom, right, chans in layers:
            info += struct.pack(">iiiiH", top, left, bottom, right, len(chans))
            for cid, cdata in chans:
                info += struct.pack(">hI", cid, len(cdata))
                data += cdata
            extra = struct.pack(">II", 0, 0) + b"\x01L\0\0"
            info += b"8BIMnorm" + bytes([255, 0, 0, 0]) + struct.pack(">I", len(extra)) + extra
        info += data
    out += struct.pack(">II", len(info) + 8, len(info)) + info + struct.pack(">I", 0)
    rows = [bytes((x * 37 + y * 11 + c * 70) & 0xFF for x in range(rb)) for c in range(channels) for y in range(h)]
    if composite in (2, 3):
        return out + psd_channel(rows, composite, depth)
    if composite == 1:
        enc = [packbits(r) for r in rows]
        return out + struct.pack(">H", 1) + b"".join(struct.pack(">H", len(e)) for e in enc) + b"".join(enc)
    return out + struct.pack(">H", 0) + b"".join(rows)


def psd_seeds():
    def layer(w, h, ids, compression, depth=8):
        rb = (w * depth + 7) // 8
        return (0, 0, h, w, [(i, psd_channel([bytes((x * 5 + y * 9 + i * 40) & 0xFF for x in range(rb))
                                               for y in range(h)], compression, depth)) for i in ids])
    put("psd_reader", "rgb_raw.psd", psd_file(5, 3, 3, 8, 3, composite=0))
    put("psd_reader", "rgba_packbits.psd", psd_file(5, 3, 3, 8, 4))
    put("psd_reader", "layer_zip.psd", psd_file(6, 4, 3, 8, 3, [layer(6, 4, (-1, 0, 1, 2), 2)]))
    put("psd_reader", "layer_zip_predicted16.psd", psd_file(6, 4, 3, 16, 3, [layer(6, 4, (-1, 0, 1, 2), 3, 16)]))
    put("psd_reader", "grey_layers.psd", psd_file(4, 4, 1, 8, 1, [layer(4, 4, (-1, 0), 1), layer(2, 3, (0,), 0)]))
    put("psd_reader", "merged_zip.psd", psd_file(5, 3, 3, 8, 3, composite=2))
    put("psd_reader", "merged_zip_predicted.psd", psd_file(5, 3, 1, 16, 1, composite=3))
    put("psd_reader", "lab.psd", psd_file(3, 2, 9, 8, 3))
    put("psd_reader", "cmyk.psd", psd_file(3, 2, 4, 8, 4, [layer(3, 2, (-1, 0, 1, 2, 3), 2)]))
    put("psd_reader", "bitmap_layer.psd", psd_file(10, 2, 0, 1, 1, [layer(10, 2, (-1, 0), 1, 1)]))
    palette = bytes(range(256)) + bytes(255 - i for i in range(256)) + bytes(256)
    put("psd_reader", "indexed.psd", psd_file(4, 2, 2, 8, 1, colour=palette,
                                              resources=b"8BIM" + struct.pack(">HHIH", 1047, 0, 2, 3)))


# --- JPEG 2000 -------------------------------------------------------------
def opj_compress(name, data, *args):
    """The codec's encoder on a PNM file; None without the tool."""
    import tempfile
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, name), os.path.join(d, "out.j2k")
        with open(src, "wb") as f:
            f.write(data)
        try:
            subprocess.run(["opj_compress", "-i", src, "-o", dst, "-n", "2", *args], capture_output=True, check=True)
            with open(dst, "rb") as f:
                return f.read()
        except (OSError, subprocess.CalledProcessError):
            return None


def jp2_box(kind, data):
    return struct.pack(">I", 8 + len(data)) + kind + data


def jpeg2000_seeds():
    w, h = 9, 6
    grey = opj_compress("g.pgm", b"P5\n%d %d\n255\n" % (w, h) + bytes((x * 28 + y) % 5 for y in range(h) for x in range(w)))
    rgba = opj_compress("a.pam", b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (w, h)
                        + bytes(v for y in range(h) for x in range(w) for v in (x * 20, y * 40, 99, x * y * 4)))
    if rgba:
        put("jpeg2000_reader", "rgb_fourth_component.j2k", rgba)
    if grey:
        put("jpeg2000_reader", "grey.j2k", grey)
        # The grey indices through a palette of five colours.
        ihdr = jp2_box(b"ihdr", struct.pack(">IIHBBBB", h, w, 1, 7, 7, 0, 0))
        colr = jp2_box(b"colr", bytes([1, 0, 0, 0, 0, 0, 16]))
        pclr = jp2_box(b"pclr", struct.pack(">HB", 5, 3) + bytes([7, 7, 7]) +
                       bytes([10, 20, 30, 200, 0, 0, 0, 255, 0, 255, 255, 255, 7, 77, 177]))
        cmap = jp2_box(b"cmap", bytes([0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 2]))
        jp2 = (b"\0\0\0\x0cjP  \r\n\x87\n" + jp2_box(b"ftyp", b"jp2 \0\0\0\0jp2 ")
               + jp2_box(b"jp2h", ihdr + colr + pclr + cmap) + jp2_box(b"jp2c", grey))
        put("jpeg2000_reader", "palette.jp2", jp2)



# --- grey with alpha, cut watermark JPEG files ----------------------------
def grey_alpha_seeds():
    w, h = 5, 3
    pairs = bytes(v for y in range(h) for x in range(w) for v in (x * 50, y * 100 + 20))
    # Targa pictures of 16 bits a pixel in the grey types: a grey byte and an alpha byte.
    tga = lambda kind, data: struct.pack("<BBBHHBHHHHBB", 0, 0, kind, 0, 0, 0, 0, 0, w, h, 16, 0x28) + data
    rle = b"".join(bytes([0x80 | (w - 1)]) + pairs[2 * w * y:2 * w * y + 2] for y in range(h))
    put("watermark_readers", "grey_alpha.tga", b"\x03" + tga(3, pairs))
    put("watermark_readers", "grey_alpha_rle.tga", b"\x03" + tga(11, rle))
    put("watermark_readers", "grey16.psd", b"\x07" + psd_file(w, h, 1, 16, 1))
    put("watermark_readers", "grey_alpha.psd", b"\x07" + psd_file(w, h, 1, 8, 2))
    put("watermark_readers", "grey_alpha16.psd", b"\x07" + psd_file(w, h, 1, 16, 2, composite=0))
    pam = (b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" % (w, h)) + pairs
    grey_alpha = opj_compress("ga.pam", pam)
    if grey_alpha:
        put("jpeg2000_reader", "grey_second_component.j2k", grey_alpha)
    ppm = b"P6 32 24 255\n" + bytes((x * 8, y * 10, 99)[c] for y in range(24) for x in range(32) for c in range(3))
    for name, args in (("cut_baseline.jpg", ()), ("cut_progressive.jpg", ("-progressive",))):
        jpeg = cjpeg(ppm, "-quality", "75", *args)
        if jpeg is not None:
            put("watermark_jpeg", name, jpeg[:len(jpeg) * 3 // 5])


# --- damaged pictures: lost data, missing offsets, both Targa origins -------
def damaged(data):
    """The cut (a fifth, half, four fifths) and damaged (16 bytes in the middle replaced by 24) forms."""
    forms = {"cut20": data[:len(data) // 5], "cut50": data[:len(data) // 2], "cut80": data[:len(data) * 4 // 5]}
    mid = len(data) // 2
    forms["hurt"] = data[:mid] + bytes((i * 37 + 11) & 0x7F for i in range(24)) + data[mid + 16:]
    return forms


def damaged_seeds():
    ppm = b"P6 48 32 255\n" + bytes((x * 5, y * 7, (x ^ y) * 3)[c] for y in range(32) for x in range(48) for c in range(3))
    for name, args in (("restart", ("-restart", "1")), ("progressive_restart", ("-progressive", "-restart", "1")),
                       ("baseline", ())):
        jpeg = cjpeg(ppm, "-quality", "90", *args)
        if jpeg is None:
            continue
        for form, data in damaged(jpeg).items():
            for target in ("jpeg_reader", "watermark_jpeg"):
                put(target, "%s_%s.jpg" % (name, form), data)
    # A 1-bit TIFF whose directory comes last, cut short and without StripOffsets.
    rows = bytes([0b10110011, 0b01010101]) * 16
    one_bit = tiff_file(16, 16, {258: (3, [1]), 259: (3, [1]), 262: (3, [0])}, [rows])
    for form, data in damaged(one_bit).items():
        put("format_readers", "tiff_1bit_%s.tif" % form, data)
        put("watermark_readers", "tiff_1bit_%s.tif" % form, b"\x01" + data)
    no_offsets = tiff_le([(256, 3, 1, 16), (257, 3, 1, 16), (258, 3, 1, 1), (259, 3, 1, 1), (262, 3, 1, 0),
                          (279, 4, 1, 32)])
    put("format_readers", "tiff_no_strip_offsets.tif", no_offsets)
    put("watermark_readers", "tiff_no_strip_offsets.tif", b"\x01" + no_offsets)
    # Targa marks stored right to left, bottom-up and top-down.
    w, h = 4, 2
    px = bytes((x * 60, y * 100, 200 - x * 50)[c] for y in range(h) for x in range(w) for c in range(3))
    for desc in (0x10, 0x30):
        put("watermark_readers", "right_to_left_%02x.tga" % desc,
            b"\x03" + struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 24, desc) + px)
    # A JP2 file whose colour box declares CIELab.
    grey = opj_compress("l.ppm", b"P6\n4 3\n255\n" + bytes(range(36)))
    if grey:
        ihdr = jp2_box(b"ihdr", struct.pack(">IIHBBBB", 3, 4, 3, 7, 7, 0, 0))
        colr = jp2_box(b"colr", bytes([1, 0, 0]) + struct.pack(">I", 14))
        put("jpeg2000_reader", "cielab.jp2", b"\0\0\0\x0cjP  \r\n\x87\n" + jp2_box(b"ftyp", b"jp2 \0\0\0\0jp2 ")
            + jp2_box(b"jp2h", ihdr + colr) + jp2_box(b"jp2c", grey))


# --- widened TIFF depths, subsampled YCbCr, 15-bit Targa maps ---------------
def low_depth_seeds():
    t = "watermark_readers"
    put(t, "gray2.tif", b"\x01" + tiff_file(4, 2, {258: (3, [2]), 259: (3, [1]), 262: (3, [0])}, [b"\x1b\xe4"]))
    put(t, "gray3.tif", b"\x01" + tiff_file(8, 1, {258: (3, [3]), 259: (3, [1]), 262: (3, [1])}, [b"\x05\x39\x77"]))
    # 5 x 3 pixels in 2 x 2 blocks (the default without the tag): 3 blocks a band, 2 bands.
    blocks = b"".join(bytes([40 + 30 * k for k in range(4)]) + bytes([90 + 20 * bx, 170 - 25 * band])
                      for band in range(2) for bx in range(3))
    put(t, "ycbcr_subsampled.tif", b"\x01" + tiff_file(5, 3, {258: (3, [8, 8, 8]), 259: (3, [1]), 262: (3, [6]),
                                                              277: (3, [3])}, [blocks]))
    put(t, "thunder_odd.tif", b"\x01" + tiff_file(3, 3, {258: (3, [4]), 259: (3, [32809]), 262: (3, [1])},
                                                    [bytes([0xC7, 0xC8, 0xC9, 0x41, 0xC2, 0xC3, 0xCF, 0x02, 0x9F])]))
    tga_map = struct.pack("<BBBHHBHHHHBB", 0, 1, 1, 0, 2, 15, 0, 0, 2, 2, 8, 0x20)
    put(t, "map15.tga", b"\x03" + tga_map + b"\xff\x7f\x1f\x00" + bytes([0, 1, 1, 0]))


def filter_damage_seeds():
    """Files that once passed for read: a layout without rows, data that stop early, a size left out."""
    t = "format_readers"
    # PCX of 8 bits in four planes (2 x 2).
    head = struct.pack("<BBBBHHHHHH", 10, 5, 1, 8, 0, 0, 1, 1, 72, 72) + bytes(48) + bytes([0, 4]) + struct.pack("<HH", 2, 1)
    put(t, "pcx_8bit_4planes.pcx", head + bytes(58) + bytes([7, 9]) * 8)
    # WBMP of 16 x 2 cut inside its second row.
    put(t, "wbmp_cut.wbmp", bytes([0, 0, 16, 2, 0xAA, 0x55, 0xF0]))
    # GIF frame of 4 x 3 whose codes (clear, 1, end) stop after one pixel.
    screen = b"GIF89a" + struct.pack("<HHBBB", 4, 3, 0x80, 0, 0) + bytes([255, 0, 0, 0, 255, 0])
    codes = 4 | (1 << 3) | (5 << 6)
    frame = b"," + struct.pack("<HHHHB", 0, 0, 4, 3, 0) + bytes([2, 2, codes & 0xFF, codes >> 8, 0])
    put(t, "gif_short_frame.gif", screen + frame + b";")
    # Icon whose first entry is a 256-pixel one (size bytes 0), 1-bit images.
    def dib(w, h):
        rows = (w + 31) // 32 * 4 * h
        return struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 1, 0, 0, 0, 0, 0, 0) + b"\0\0\0\0\xff\xff\xff\0" + \
            bytes(rows) + bytes(rows)
    big, small = dib(256, 256), dib(16, 16)
    entries = struct.pack("<BBBBHHII", 0, 0, 2, 0, 1, 1, len(big), 38) + \
        struct.pack("<BBBBHHII", 16, 16, 2, 0, 1, 1, len(small), 38 + len(big))
    put(t, "ico_256_first.ico", struct.pack("<HHH", 0, 1, 2) + entries + big + small)
    # RLE8 bitmap without a file size or an image size.
    rle = bytes([2, 1, 0, 0, 2, 0, 0, 1])
    info = bmp_info(2, 2, 8, compression=1, colors=2)
    put(t, "rle8_unsized.bmp", b"BM" + struct.pack("<IHHI", 0, 0, 0, 14 + 40 + 8) + info + b"\0\0\xff\0\0\xff\0\0" + rle)


def memo_record(corners, spacing, line_height, margins):
    font = b"\1" + logfont(-13)
    text = lambda s: struct.pack("<i", len(s)) + s
    return object_record(10, corners, text(b"ab cd\nef") + font + b"\0" + struct.pack("<i", 0) +
                         struct.pack("<BBiiBBiB", 0, 0, spacing, 0xFFFFFF, 0, 0, line_height, 0) +
                         struct.pack("<4d", *margins) + b"\0" + b"\1")


def objects_budget_seeds():
    t = "objects_reader"
    # Dotted ellipses from the far left to the edge of a 101 x 101 canvas.
    ellipse = struct.pack("<i4iBB", 0, -0x80000000, 0, 100, 100, 3, 0)
    ellipse += struct.pack("<Bdii", 0, 3.0, 0, 0) + struct.pack("<i", 0) + b"\0\0\0"
    ellipse += struct.pack("<i", 0) + struct.pack("<i", 0)
    ellipse += struct.pack("<iBiiBB", 0, 2, 1, 0xFFFF, 1, 15) + struct.pack("<i", 255)
    ellipse += b"\0\0" + struct.pack("<i", 0) + b"\1"
    put(t, "dotted_ellipses_far_left.iev", objects_stream(b"Q", [ellipse] * 64))
    # Line spacing, fixed line height and margins at the ends of their ranges.
    put(t, "memo_extreme_spacing.iev", objects_stream(b"Q", [memo_record((0, 0, 40, 30), 0x7FFFFFF0, -0x7FFFFFF0,
                                                                          (1e300, -1e300, 250.0, -7.0))]))
    # Many one-pixel pictures in the table (one read of the table, not one per entry).
    png = png_file(1, 1, 8, 2, b"\0\xff\0\0")
    entries = b"".join(struct.pack("<i", 1) + png for _ in range(64))
    records = [object_record(5, (0, 0, 8, 8), struct.pack("<iB", 63, 1) + struct.pack("<i", 0) + b"\1")]
    packed = zlib.compress(struct.pack("<i", len(records)) + b"".join(records))
    data = b"IEV" + b"Q" + struct.pack("<i", 0) + struct.pack("<d", 1.0) + struct.pack("<i", 64) + entries + packed
    put(t, "many_pictures.iev", data[:4] + struct.pack("<i", len(data)) + data[8:])
    # More boxes over the canvas than the drawing budget allows.
    boxes = [object_record(2, (0, 0, 63, 63), b"\1") for _ in range(200)]
    put(t, "boxes_over_budget.iev", objects_stream(b"Q", boxes))


def raw_bitmap(width, height, rgb=b"\x10\x20\x30"):
    row = (rgb * width).ljust((width * 24 + 31) // 32 * 4, b"\0")
    return (b"TIEBITMAPRAW" + struct.pack("<ii", 0, 0) + struct.pack("<ii", width, height) + bytes([5, 1]) +
            struct.pack("<idd4iBii", 0, 0.0, 1.0, 0, 0, 0, 0, 0, 0, 32) + row * height + b"\0")


def layer_record(offset, name=b"L"):
    return (struct.pack("<BBiiiBBB", 1, 0, 255, 0, 0, 0, 0, 0) + struct.pack("<dBBB", 1.0, 0, 0, 0) +
            struct.pack("<iiBB", 0, 0, 0, 0) + struct.pack("<i", len(name)) + name + struct.pack("<i", 0) +
            bytes([0, 1, 0]) + struct.pack("<Q", offset))


def layers_seeds():
    t = "layers_reader"
    head = lambda fmt, n: b"DUDAREZLAYERS" + struct.pack("<iii", 6, fmt, n)
    rec_len = len(layer_record(0))
    # Two layers, each with its own raw picture.
    pics = [raw_bitmap(3, 2), raw_bitmap(2, 2, b"\xff\0\0")]
    at = 25 + 2 * rec_len
    body, offsets = b"", []
    for p in pics:
        packed = zlib.compress(p)
        offsets.append(at + len(body))
        body += struct.pack("<i", len(packed)) + packed
    put(t, "two_layers.lyr", head(-1, 2) + b"".join(layer_record(o) for o in offsets) + body)
    # Records sharing one picture block.
    packed = zlib.compress(raw_bitmap(64, 64))
    at = 25 + 40 * rec_len
    put(t, "shared_picture.lyr", head(-1, 40) + b"".join(layer_record(at) for _ in range(40)) +
        struct.pack("<i", len(packed)) + packed)
    # A layer whose picture is the layers stream itself (image format 26).
    one = b"DUDAREZLAYERS" + struct.pack("<iii", 1, 26, 1)
    rec = struct.pack("<BBiiiBBB", 1, 0, 255, 0, 0, 0, 0, 0) + struct.pack("<dBBii", 1.0, 0, 0, 0, 0) + \
        struct.pack("<Q", 0)
    put(t, "nested_layers.lyr", one + rec)
    # The same, its picture an objects stream.
    objects = objects_stream(b"Q", [object_record(2, (0, 0, 8, 8), b"\1")])
    put(t, "nested_objects.lyr", head(8, 1) + layer_record(25 + rec_len) + objects)
    # A PNG layer, read through the I/O component.
    png = png_file(2, 2, 8, 2, b"\0\xff\0\0\x10\x20\x30\0\1\2\3\4\5\6")
    put(t, "png_layer.lyr", head(8, 1) + layer_record(25 + rec_len) + png)
    # PNG layers around a layer without pixels, whose picture is a raw 0 x 0 block.
    empty = zlib.compress(raw_bitmap(0, 0))
    blocks = [png, struct.pack("<i", len(empty)) + empty, png]
    at, offsets = 25 + 3 * rec_len, []
    for b in blocks:
        offsets.append(at)
        at += len(b)
    put(t, "png_layers_around_an_empty_one.lyr",
        head(8, 3) + b"".join(layer_record(o) for o in offsets) + b"".join(blocks))


def drawn_cost_seeds():
    """Files whose drawing costs far more per pixel than it covers."""
    t = "objects_reader"
    font = lambda h: b"\1" + logfont(h)
    text = lambda s: struct.pack("<i", len(s)) + s

    def transparent(record, transparency=128):
        # The transparency follows the style byte: 70 bytes in (corners, shadow,
        # a one-letter name, the ID, pen and brush).
        at = 22 + 17 + 4 + 3 + 5 + 4 + 15
        return record[:at] + struct.pack("<i", transparency) + record[at + 4:]
    # Half-transparent boxes with soft shadows, each over the whole canvas.
    box = transparent(object_record(2, (0, 0, 499, 499), b"\1", shadow=True))
    put(t, "shadows_over_the_canvas.iev", objects_stream(b"Q", [box] * 3))
    # Half-transparent two-letter texts, each box over the whole canvas.
    hi = transparent(object_record(6, (0, 0, 499, 499), b"\0\0" + text(b"Hi") + b"\0" + struct.pack("<i", 0) + b"\1"))
    put(t, "texts_over_the_canvas.iev", objects_stream(b"Q", [hi] * 60))
    # 100,000 characters in a large font: the box shows a few of them.
    big = object_record(6, (0, 0, 499, 499), b"\0\0" + text(b"W" * 100000) + font(-3000) + struct.pack("<i", 0) + b"\1")
    put(t, "long_text_large_font.iev", objects_stream(b"Q", [big]))
    # More one-pixel boxes than the fuzz targets' object budget.
    put(t, "many_pixel_boxes.iev", objects_stream(b"Q", [object_record(2, (3, 3, 3, 3), b"\1")] * 5000))

    t = "layers_reader"
    head = lambda fmt, n: b"DUDAREZLAYERS" + struct.pack("<iii", 1, fmt, n)

    def record(offset, magnify=False, size=0, pos_y=0):
        return (struct.pack("<BBiiiBBB", 1, 0, 255, 0, pos_y, 0, 0, 1 if magnify else 0) +
                struct.pack("<dBBii", 2.0, 0, 0, size, size) + struct.pack("<Q", offset))
    packed = zlib.compress(raw_bitmap(2, 2))
    picture = struct.pack("<i", len(packed)) + packed
    # Many small layers: read and removed in time linear in their count.
    n = 1200
    put(t, "many_small_layers.lyr", head(-1, n) + b"".join(record(25 + n * 43) for _ in range(n)) + picture)
    # Magnifiers drawn far larger than their pictures.
    recs = [record(25 + 7 * 43)] + [record(25 + 7 * 43, True, 256) for _ in range(6)]
    put(t, "magnifiers_drawn_large.lyr", head(-1, 7) + b"".join(recs) + picture)
    # One layer 50 million rows down.
    put(t, "one_layer_far_down.lyr", head(-1, 1) + record(25 + 43, pos_y=50331648) + picture)


def outline_cost_seeds():
    """Outlines that cover far less than their boxes, and long or
    self-crossing strokes: each costs its band, not its box or the square of
    its points."""
    t = "objects_reader"
    dashed = dict(pen=(1, 40), brush=1)  # a dashed pen 40 wide, no brush
    put(t, "dashed_wide_boxes.iev", objects_stream(b"Q", [object_record(2, (0, 0, 1999, 1999), b"\1", **dashed)] * 60))
    put(t, "dashed_wide_ellipses.iev",
        objects_stream(b"Q", [object_record(3, (0, 0, 1999, 1999), b"\1", **dashed)] * 60))

    def polyline(points, pen):
        xs, ys = [p[0] for p in points], [p[1] for p in points]
        body = b"\1" + struct.pack("<i", len(points)) + b"".join(struct.pack("<2i", *p) for p in points)
        body += struct.pack("<4iB", 0, 0, max(xs), max(ys), 0)
        return objects_stream(b"Q", [object_record(8, (0, 0, max(xs), max(ys)), body, pen=pen, brush=1)])
    zigzag = [(i % 100 * 16, i // 100 * 16 + (i % 2) * 8) for i in range(20000)]
    put(t, "wide_long_polyline.iev", polyline(zigzag, (0, 60)))
    put(t, "dashed_long_polyline.iev", polyline(zigzag, (1, 30)))
    crossing = [((i * 2654435761) % 2**32 % 1000, (i * 2654435761) % 2**32 >> 12 & 1023) for i in range(4000)]
    put(t, "self_crossing_polyline.iev", polyline(crossing, (0, 1)))

    t = "metafile_player"
    side = 400
    units = side * 2540 // 960
    vertex = lambda x, y, r, g, b: struct.pack("<2i4H", x, y, r << 8, g << 8, b << 8, 0)
    body = b"".join(emf_record(118, [0, 0, units, units, 2, 1, 0], vertex(0, 0, 0, 0, 0) +
                               vertex(units, units, i, 2 * i % 256, 3 * i % 256) + struct.pack("<2I", 0, 1))
                    for i in range(200)) + emf_record(14, [0, 16, 20])
    head = struct.pack("<II4i4iIIIIHHIIIiiii", 1, 88, 0, 0, units - 1, units - 1, 0, 0, units * 10, units * 10,
                       0x464D4520, 0x10000, 88 + len(body), 201, 1, 0, 0, 0, 0, 2540, 2540, 254, 254)
    put(t, "full_gradients.emf", head + body)
    # A letter 6000 pixels tall, and a self-crossing wide polyline of 4,000 points.
    records = (wmf_record(0x02FB, [-6000, 0, 0, 0, 400, 0, 0, 0, 0], b"Arial\0") + wmf_record(0x012D, [0]) +
               wmf_record(0x0521, [1, 0x49, 0, 0]) + wmf_record(0x02FA, [0, 30, 0, 0xFF, 0]) +
               wmf_record(0x012D, [1]) + wmf_record(0x0325, [4000] + [v for p in crossing for v in (p[0] % 400, p[1] % 400)]) +
               wmf_record(0, []))
    header = struct.pack("<HHHIHIH", 1, 9, 0x300, 9 + len(records) // 2, 2, 3 + 1 + 8000, 0)
    placeable = struct.pack("<IHhhhhHIH", 0x9AC6CDD7, 0, 0, 0, side, side, 96, 0, 0)
    put(t, "tall_text_crossing_polyline.wmf", placeable + header + records)
    # The 922-byte mark: a hole cut out of the clip of a picture 8000 pixels
    # a side, then 60 full rectangles.
    put(t, "excluded_clip_60_fills_8000.wmf", excluded_clip_wmf(8000, 60))
    f = lambda v: struct.unpack("<I", struct.pack("<f", v))[0]
    # Stretched, turned and parallelogram copies of a small bitmap over the
    # whole frame, and wide dashed strokes across it: 200 of each.
    side = 400
    units = side * 2540 // 960
    dib = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, 0, 0, 0, 0, 0) + (b"\0\0\xff" * 2 + b"\0\0") * 2
    stretch = emf_record(81, [0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 80, 40, 120, len(dib) - 40, 0, 0xCC0020, units, units], dib)
    plg = emf_record(79, [0, 0, 0, 0, units // 10, 0, units, units // 10, 0, units, 0, 0, 2, 2] +
                     [f(1), 0, 0, f(1), 0, 0, 0] + [0, 140, 40, 180, len(dib) - 40, 0, 0, 0, 0, 0, 0, 0], dib)
    zigzag = [0, 0, units, units, 0, units, units, 0]
    pen = emf_record(95, [1, 0, 0, 0, 0, 0x10001, 40, 0, 0xFF0000, 0]) + emf_record(37, [1])
    bodies = {
        "stretched_copies.emf": stretch * 200,
        "turned_copies.emf": emf_record(35, [f(0.866), f(0.5), f(-0.5), f(0.866), f(units / 2), 0]) + stretch * 200,
        "parallelogram_copies.emf": plg * 200,
        "wide_dashed_strokes.emf": pen + emf_record(4, [0, 0, units, units, 4] + zigzag) * 200,
    }
    for name, body in bodies.items():
        body += emf_record(14, [0, 16, 20])
        head = struct.pack("<II4i4iIIIIHHIIIiiii", 1, 88, 0, 0, units - 1, units - 1, 0, 0, units * 10, units * 10,
                           0x464D4520, 0x10000, 88 + len(body), 203, 2, 0, 0, 0, 0, 2540, 2540, 254, 254)
        put(t, name, head + body)


# --- view_calls: a host's calls on a view (fuzz/view_calls.h) ------------
class Calls:
    """Encodes calls as view_calls.h plays them; the numbers follow its TCall,
    THandlerAction, key and extreme-value tables."""
    (MOUSE_DOWN, MOUSE_MOVE, MOUSE_UP, DBL_CLICK, KEY, ZOOM, SCROLL, SET_BOUNDS, BORDER, MOUSE_INTERACT,
     VECTOR_INTERACT, ADD_LAYER, REMOVE_LAYER, CURRENT_LAYER, LAYER_PROPS, ADD_OBJECT, SELECT_OBJECT, UNSELECT_ALL,
     REMOVE_ALL_OBJECTS, LOAD_STREAM, PAINT, RENDER_LAYERS, UNDO, HANDLER, TEXT_EDIT, TIMERS, SELECTION,
     HOST_PICTURE, VIEW_SETTINGS, WHEEL, SCROLL_MESSAGE, CANCEL, OBJECT_PROPS, MERGE_LAYERS, PICTURE) = range(35)
    EXTREMES = [-2**31, -2**31 + 1, -2000000000, -1073741824, -1000000000, -16777216, -1000000, -65536, -32768,
                -10000, -1000, -2, -1, 0, 1, 2, 3, 255, 256, 1000, 10000, 32767, 32768, 65535, 65536, 1000000,
                16777216, 1 << 30, 1000000000, 2000000000, 2**31 - 2, 2**31 - 1, 0xFFFFF, 0x100000, -0xFFFFF, 4096,
                8192, 100000, 500000, -500000]
    KEYS = {"F2": 0, "Esc": 1, "Enter": 2, "Delete": 3, "Left": 4}
    # Objects: the kind's number less one.
    LINE, BOX, ELLIPSE, TEXT, MEMO, POLYLINE = 0, 1, 2, 5, 9, 7
    # Events and what their handlers do.
    BEFORE_DRAW, AFTER_DRAW, VECTORIAL_CHANGED, DEACTIVATE_TEXT_EDIT, LAYER_NOTIFY = 0, 1, 2, 3, 7
    REMOVE_OBJECTS, REMOVE_LAYERS, REMOVE_LAYER, CANCEL_INTERACTION, LOAD_OBJECTS, LOAD_LAYERS, LOAD_PSD = range(1, 8)
    MI_SELECT, MI_CIRCLE, MI_ZOOM_RECT, MI_MOVE_LAYERS, MI_RESIZE_LAYERS, MI_ROTATE_LAYERS = 2, 4, 5, 8, 9, 10

    def __init__(self):
        self.b = bytearray()

    def op(self, code, *args):
        self.b.append(code)
        self.b.extend(args)
        return self

    @classmethod
    def coord(cls, v):
        if -50 <= v <= 348 and v % 2 == 0:
            return bytes([(v + 50) // 2])
        if v in cls.EXTREMES:
            return bytes([200 + cls.EXTREMES.index(v)])
        return b"\xf0" + struct.pack("<i", v)

    @classmethod
    def xy(cls, x, y):
        return cls.coord(x) + cls.coord(y)

    def down(self, x, y, button=0, shift=0):
        return self.op(self.MOUSE_DOWN, button, shift, *self.xy(x, y))

    def move(self, x, y, shift=0):
        return self.op(self.MOUSE_MOVE, shift, *self.xy(x, y))

    def up(self, x, y, button=0, shift=0):
        return self.op(self.MOUSE_UP, button, shift, *self.xy(x, y))

    def key(self, name, up=False):
        return self.op(self.KEY, self.KEYS[name] | (0x10 if up else 0), 0)

    def interact(self, *items):
        v = sum(1 << i for i in items)
        return self.op(self.MOUSE_INTERACT, v & 0xFF, v >> 8)

    def add_object(self, kind, x1, y1, x2, y2, style=0):
        return self.op(self.ADD_OBJECT, kind, *(self.xy(x1, y1) + self.xy(x2, y2)), style)

    def handler(self, event, action):
        return self.op(self.HANDLER, event, action)

    def zoom(self, index):  # into view_calls.h's zoom table
        return self.op(self.ZOOM, index)

    def bounds(self, left, top, size_w, size_h):  # sizes below 160 as they are
        return self.op(self.SET_BOUNDS, *(self.xy(left, top)), size_w, size_h)

    def bytes(self):
        return bytes(self.b)


def view_call_seeds():
    t = "view_calls"
    C = Calls
    # The memo editor keeps painting over the back buffer after a resize remade it.
    put(t, "memo_editor_after_resize.calls",
        C().add_object(C.MEMO, 60, 60, 200, 150).op(C.SELECT_OBJECT, 0).key("F2").bounds(0, 0, 159, 120)
        .op(C.PAINT).op(C.TEXT_EDIT, 9).bounds(0, 0, 40, 30).op(C.TEXT_EDIT, 11).op(C.PAINT).key("Esc").bytes())
    # Handlers of the drawing remove every object while they are drawn.
    put(t, "draw_handlers_remove_objects.calls",
        C().add_object(C.BOX, 10, 10, 120, 90).add_object(C.TEXT, 30, 30, 160, 80).handler(C.BEFORE_DRAW, C.REMOVE_OBJECTS)
        .op(C.PAINT).add_object(C.ELLIPSE, 0, 0, 50, 50).add_object(C.BOX, 5, 5, 60, 60)
        .handler(C.BEFORE_DRAW, 0).handler(C.AFTER_DRAW, C.REMOVE_OBJECTS).op(C.PAINT)
        .op(C.VIEW_SETTINGS, 8).add_object(C.BOX, 5, 5, 60, 60).op(C.PAINT).bytes())
    # Ending the interaction from the events of ending a text edit.
    put(t, "cancel_from_text_edit_events.calls",
        C().add_object(C.TEXT, 40, 40, 200, 90).op(C.SELECT_OBJECT, 0).handler(C.VECTORIAL_CHANGED, C.CANCEL_INTERACTION)
        .key("F2").op(C.TEXT_EDIT, 1).op(C.TEXT_EDIT, 7).op(C.SELECT_OBJECT, 0).key("F2").key("Esc")
        .handler(C.DEACTIVATE_TEXT_EDIT, C.CANCEL_INTERACTION).add_object(C.MEMO, 20, 20, 160, 120)
        .op(C.UNSELECT_ALL).op(C.SELECT_OBJECT, 1).key("F2").op(C.TEXT_EDIT, 3).op(C.TEXT_EDIT, 6).op(C.CANCEL)
        .op(C.SELECT_OBJECT, 0).key("F2").op(C.TEXT_EDIT, 4).bytes())
    # A layers stream whose pictures are Photoshop files with layers, read
    # while Photoshop layers go to the view.
    put(t, "psd_layers_inside_layers_stream.calls",
        C().op(C.LOAD_STREAM, 0x43).op(C.PAINT).op(C.LOAD_STREAM, 0x42).op(C.RENDER_LAYERS)
        .handler(C.LAYER_NOTIFY, C.LOAD_PSD).op(C.PAINT).bytes())
    # A magnifier layer with alpha drawn by two paints and two renders.
    put(t, "magnifier_with_alpha_twice.calls",
        C().op(C.LOAD_STREAM, 1).op(C.PAINT).op(C.RENDER_LAYERS).op(C.PAINT).op(C.RENDER_LAYERS)
        .op(C.ADD_LAYER, 30, 20, 1).op(C.LAYER_PROPS, 3, 3, 1, 0, 1).op(C.PAINT).op(C.PAINT).op(C.RENDER_LAYERS).bytes())
    # Host pictures shown in the layer, replaced and given back.
    put(t, "host_pictures.calls",
        C().op(C.HOST_PICTURE, 1, 30, 20).op(C.PAINT).op(C.HOST_PICTURE, 1, 5, 70).op(C.RENDER_LAYERS)
        .op(C.HOST_PICTURE, 0).op(C.PAINT).op(C.HOST_PICTURE, 1, 9, 9).bytes())
    # Layer drags, resizes and rotations to the ends of the coordinate range.
    far = C().op(C.ADD_LAYER, 40, 30, 1).op(C.CURRENT_LAYER, 1).interact(C.MI_MOVE_LAYERS, C.MI_RESIZE_LAYERS)
    far.down(110, 60).move(2**31 - 1, 2**31 - 1).move(-2**31, -2**31).up(-2**31, 2**31 - 1).op(C.PAINT)
    far.down(140, 80).move(-2**31, 60).up(2**31 - 1, -2**31).op(C.PAINT)
    far.interact(C.MI_ROTATE_LAYERS).down(0, 0).move(2**31 - 1, -2**31).move(-2**31, 2**31 - 1).up(0, 0).op(C.PAINT)
    put(t, "layers_dragged_far.calls", far.bytes())
    # A selection dragged to the ends of the range.
    sel = C().interact(C.MI_SELECT).down(110, 60).move(150, 100).up(150, 100)
    sel.down(120, 70).move(2**31 - 1, 2**31 - 1).move(-2**31, -2**31).up(-2**31, -2**31).op(C.PAINT)
    put(t, "selection_moved_far.calls", sel.bytes())
    # An auto-sized text edited at the smallest zoom.
    put(t, "auto_size_text_at_small_zoom.calls",
        C().add_object(C.TEXT, 2**31 - 2, 10, 2**31 - 1, 50, 0x10).op(C.SELECT_OBJECT, 0).zoom(2).key("F2")
        .op(C.TEXT_EDIT, 1).op(C.TEXT_EDIT, 3).op(C.TEXT_EDIT, 7).bytes())
    # A dashed outline with corners two billion pixels away, painted.
    put(t, "outline_far_corners.calls",
        C().op(C.SELECTION, 0x81, *C.xy(-2000000000, 10)).op(C.SELECTION, 0x81, *C.xy(2000000000, 10))
        .op(C.SELECTION, 0x81, *C.xy(2000000000, 2000000000)).op(C.PAINT).op(C.TIMERS, 1).bytes())
    # An ellipse dragged at 1 % and to a point a million pixels away.
    put(t, "ellipse_at_small_zoom.calls",
        C().op(C.PICTURE, 127, 127).zoom(1).interact(C.MI_CIRCLE).down(150, 100).move(300, 200)
        .move(1000000, 1000000).up(1000000, 1000000).op(C.PAINT).bytes())
    # Many moves and updates: the view keeps the latest of its recorded calls.
    many = C().interact(C.MI_SELECT)
    for i in range(400):
        many.move(i % 300, i % 200)
    for i in range(100):
        many.op(C.PICTURE, i % 128, 1 + i % 100)
    put(t, "many_moves_and_updates.calls", many.bytes())
    # Presses of the zoom rectangle that the host never releases.
    presses = C().interact(C.MI_ZOOM_RECT)
    for i in range(200):
        presses.down(100 + i % 50, 60)
    presses.up(180, 120)
    put(t, "zoom_rectangle_presses.calls", presses.bytes())


if __name__ == "__main__":
    text_seeds()
    bmp_seeds()
    jpeg_seeds()
    misc_seeds()
    raw_seeds()
    watermark_reader_seeds()
    avi_seeds()
    tiff_reader_seeds()
    metafile_seeds()
    metafile_cost_seeds()
    objects_seeds()
    psd_seeds()
    jpeg2000_seeds()
    grey_alpha_seeds()
    damaged_seeds()
    low_depth_seeds()
    filter_damage_seeds()
    objects_budget_seeds()
    layers_seeds()
    drawn_cost_seeds()
    outline_cost_seeds()
    view_call_seeds()
