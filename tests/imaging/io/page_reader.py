#!/usr/bin/python3
"""An independent reader of the PDF and PostScript files the writers make.

usage: page_reader.py FILE OUTDIR

Checks the file's structure strictly (cross-reference offsets, object
numbers, stream lengths; DSC comments and data counts), decodes every page's
picture with its own decoders (Pillow for JPEG and CCITT fax data) and prints
key=value lines. The picture of page p is written to OUTDIR/page<p>.rgb as
red-green-blue bytes, top row first. Any fault ends with a message on
standard error and exit status 1.
"""
import base64
import io
import re
import struct
import sys

from PIL import Image


class Fault(Exception):
    pass


def need(cond, what):
    if not cond:
        raise Fault(what)


# ---------------------------------------------------------------------------
# Decoders
# ---------------------------------------------------------------------------
def run_length_decode(data):
    out = bytearray()
    i = 0
    while True:
        need(i < len(data), "run-length data without end mark")
        n = data[i]
        i += 1
        if n == 128:
            return bytes(out)
        if n < 128:
            need(i + n + 1 <= len(data), "literal run past the end")
            out += data[i:i + n + 1]
            i += n + 1
        else:
            need(i < len(data), "repeat run past the end")
            out += bytes([data[i]]) * (257 - n)
            i += 1


def lzw_decode(data):
    # Codes most significant bit first, 9 to 12 bits, widths switched one
    # code early (EarlyChange 1).
    table = [bytes([i]) for i in range(256)] + [None, None]
    out = bytearray()
    bits = 0
    nbits = 0
    width = 9
    prev = None
    pos = 0
    while True:
        while nbits < width:
            need(pos < len(data), "LZW data without end code")
            bits = (bits << 8) | data[pos]
            pos += 1
            nbits += 8
        code = (bits >> (nbits - width)) & ((1 << width) - 1)
        nbits -= width
        if code == 256:
            table = table[:258]
            width = 9
            prev = None
            continue
        if code == 257:
            return bytes(out)
        if prev is None:
            need(code < 256, "LZW first code not a byte")
            entry = table[code]
        elif code < len(table):
            entry = table[code]
            table.append(prev + entry[:1])
        else:
            need(code == len(table), "LZW code out of range")
            entry = prev + prev[:1]
            table.append(entry)
        out += entry
        prev = entry
        if len(table) + 1 >= (1 << width) and width < 12:
            width += 1


def fax_decode(data, k, columns, rows, black_is_1):
    """CCITT data through libtiff (via Pillow), as bytes of 0/1 samples."""
    entries = [
        (256, 4, columns), (257, 4, rows), (258, 3, 1), (259, 3, 4 if k < 0 else 3),
        (262, 3, 0), (266, 3, 1), (273, 4, 0), (277, 3, 1), (278, 4, rows), (279, 4, len(data)),
    ]
    if k > 0:
        entries.append((292, 4, 1))
    entries.sort()
    ifd_size = 2 + 12 * len(entries) + 4
    data_offset = 8 + ifd_size
    ifd = struct.pack("<H", len(entries))
    for tag, typ, value in entries:
        if tag == 273:
            value = data_offset
        if typ == 3:
            ifd += struct.pack("<HHIHH", tag, typ, 1, value, 0)
        else:
            ifd += struct.pack("<HHII", tag, typ, 1, value)
    ifd += struct.pack("<I", 0)
    tiff = b"II*\x00" + struct.pack("<I", 8) + ifd + data
    img = Image.open(io.BytesIO(tiff)).convert("L")
    need(img.size == (columns, rows), "fax picture of the wrong size")
    # Pillow gives white as 255; BlackIs1 makes black pixels the 1 samples.
    fax_black = [1 if v < 128 else 0 for v in img.tobytes()]
    return bytes(b if black_is_1 else 1 - b for b in fax_black)


def unpack_bits(data, width, height):
    row_bytes = (width + 7) // 8
    need(len(data) >= row_bytes * height, "one-bit data too short: %d" % len(data))
    out = bytearray()
    for y in range(height):
        row = data[y * row_bytes:(y + 1) * row_bytes]
        for x in range(width):
            out.append((row[x >> 3] >> (7 - (x & 7))) & 1)
    return bytes(out)


def grey_to_rgb(samples, scale):
    return bytes(v for s in samples for v in (s * scale,) * 3)


def jpeg_decode(data, components):
    img = Image.open(io.BytesIO(data))
    need(img.format == "JPEG", "not a JPEG")
    need(len(img.getbands()) == components, "JPEG has %d components" % len(img.getbands()))
    return img, img.convert("RGB").tobytes()


# ---------------------------------------------------------------------------
# PDF
# ---------------------------------------------------------------------------
class Ref:
    def __init__(self, num, gen):
        self.num, self.gen = num, gen


class Name(str):
    pass


class PdfStream:
    def __init__(self, dictionary, data):
        self.dict, self.data = dictionary, data


DELIM = b"()<>[]{}/%"
WS = b" \t\r\n\f\x00"


class Parser:
    def __init__(self, data, pos):
        self.d, self.p = data, pos

    def skip(self):
        while self.p < len(self.d) and self.d[self.p] in WS:
            self.p += 1

    def token(self):
        self.skip()
        s = self.p
        while self.p < len(self.d) and self.d[self.p] not in WS and self.d[self.p] not in DELIM:
            self.p += 1
        return self.d[s:self.p]

    def value(self):
        self.skip()
        d = self.d
        c = d[self.p:self.p + 1]
        if d.startswith(b"<<", self.p):
            self.p += 2
            result = {}
            while True:
                self.skip()
                if d.startswith(b">>", self.p):
                    self.p += 2
                    return result
                key = self.value()
                need(isinstance(key, Name), "dictionary key is no name")
                result[str(key)] = self.value()
        if c == b"[":
            self.p += 1
            result = []
            while True:
                self.skip()
                if d[self.p:self.p + 1] == b"]":
                    self.p += 1
                    return result
                result.append(self.value())
        if c == b"/":
            self.p += 1
            raw = self.token()
            name = re.sub(rb"#([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]), raw)
            return Name(name.decode("latin-1"))
        if c == b"(":
            self.p += 1
            out = bytearray()
            depth = 1
            esc = {ord("n"): 10, ord("r"): 13, ord("t"): 9, ord("b"): 8, ord("f"): 12}
            while True:
                need(self.p < len(d), "unterminated string")
                ch = d[self.p]
                self.p += 1
                if ch == 0x5C:
                    nx = d[self.p]
                    self.p += 1
                    out.append(esc.get(nx, nx))
                elif ch == 0x28:
                    depth += 1
                    out.append(ch)
                elif ch == 0x29:
                    depth -= 1
                    if depth == 0:
                        return out.decode("latin-1")
                    out.append(ch)
                else:
                    out.append(ch)
        tok = self.token()
        need(tok, "empty token at %d" % self.p)
        if tok in (b"true", b"false"):
            return tok == b"true"
        need(re.fullmatch(rb"[+-]?(\d+\.?\d*|\.\d+)", tok) is not None, "bad token %r" % tok)
        save = self.p
        if re.fullmatch(rb"\d+", tok):
            t2 = self.token()
            t3 = self.token()
            if re.fullmatch(rb"\d+", t2 or b"-") and t3 == b"R":
                return Ref(int(tok), int(t2))
        self.p = save
        return float(tok) if b"." in tok else int(tok)


def read_pdf(data, outdir):
    need(data.startswith(b"%PDF-1.4\n"), "no PDF 1.4 header")
    need(data.endswith(b"%%EOF\n"), "no end mark")
    m = re.search(rb"startxref\n(\d+)\n%%EOF\n$", data)
    need(m, "no startxref")
    xref = int(m.group(1))
    need(data.startswith(b"xref\n", xref), "startxref does not point at xref")
    p = Parser(data, xref + 5)
    first, count = int(p.token()), int(p.token())
    need(first == 0, "xref does not start at object 0")
    pos = p.p + 1
    need(data[p.p:p.p + 1] == b"\n", "xref subsection line")
    entries = []
    for i in range(count):
        entry = data[pos:pos + 20]
        need(re.fullmatch(rb"\d{10} \d{5} [nf] \n", entry) is not None, "xref entry %d: %r" % (i, entry))
        entries.append(entry)
        pos += 20
    need(entries[0] == b"0000000000 65535 f \n", "free entry 0")
    need(data.startswith(b"trailer\n", pos), "no trailer after the table")
    tp = Parser(data, pos + 8)
    trailer = tp.value()
    need(trailer.get("Size") == count, "trailer Size %r for %d entries" % (trailer.get("Size"), count))

    objects = {}
    for num in range(1, count):
        off = int(entries[num][:10])
        head = b"%d 0 obj\n" % num
        need(data.startswith(head, off), "object %d not at offset %d" % (num, off))
        op = Parser(data, off + len(head))
        val = op.value()
        if data.startswith(b"\nstream\n", op.p):
            length = val.get("Length")
            need(isinstance(length, int), "stream length")
            s = op.p + 8
            need(data.startswith(b"\nendstream\nendobj\n", s + length), "stream %d length %d wrong" % (num, length))
            val = PdfStream(val, data[s:s + length])
        else:
            need(data.startswith(b"\nendobj\n", op.p), "object %d not closed" % num)
        objects[num] = val

    def get(v):
        return objects[v.num] if isinstance(v, Ref) else v

    print("objects=%d" % (count - 1))
    print("xref_entries=%d" % count)
    catalog = get(trailer["Root"])
    need(catalog["Type"] == "Catalog", "root is no catalog")
    info = get(trailer["Info"])
    for key in sorted(info):
        print("info.%s=%s" % (key, info[key]))
    pages_ref = catalog["Pages"]
    pages = get(pages_ref)
    need(pages["Type"] == "Pages", "no page tree")
    need(pages["Count"] == len(pages["Kids"]), "page count")
    print("pages=%d" % pages["Count"])
    for n, kid in enumerate(pages["Kids"], 1):
        page = get(kid)
        need(page["Type"] == "Page", "kid is no page")
        need(page["Parent"].num == pages_ref.num, "page parent")
        print("page%d.mediabox=%s" % (n, " ".join(str(v) for v in page["MediaBox"])))
        content = get(page["Contents"])
        text = content.data.decode("latin-1")
        print("page%d.content=%s" % (n, text.replace("\n", "|")))
        cm = re.fullmatch(r"q\n(\S+) 0 0 (\S+) 0 (\S+) cm\n/(\S+) Do\nQ", text)
        need(cm, "content stream %r" % text)
        xobject = get(get(page["Resources"])["XObject"])[cm.group(4)]
        image = get(xobject)
        d = image.dict
        need(list(d)[:2] == ["Type", "Subtype"] and d["Type"] == "XObject" and d["Subtype"] == "Image",
             "image dictionary starts with its type")
        w, h, bpc, cs = d["Width"], d["Height"], d["BitsPerComponent"], d["ColorSpace"]
        filt = d.get("Filter")
        if isinstance(filt, list):
            need(len(filt) == 1, "one filter")
            filt = filt[0]
        print("page%d.image=%dx%d %s %d %s" % (n, w, h, cs, bpc, filt or "none"))
        print("page%d.length=%d" % (n, len(image.data)))
        raw = image.data
        if filt == "DCTDecode":
            img, rgb = jpeg_decode(raw, 1 if cs == "DeviceGray" else 3)
            need(img.size == (w, h), "JPEG size")
        else:
            if filt == "RunLengthDecode":
                raw = run_length_decode(raw)
            elif filt == "LZWDecode":
                raw = lzw_decode(raw)
            elif filt == "CCITTFaxDecode":
                parms = d["DecodeParms"]
                need(parms["Columns"] == w and parms["Rows"] == h, "fax parameters")
                print("page%d.fax=K %d" % (n, parms["K"]))
                need(len(raw) % 4 == 0, "fax data not padded to 4 bytes")
                samples = fax_decode(raw, parms["K"], w, h, parms["BlackIs1"])
                raw = None
            else:
                need(filt is None, "unknown filter %s" % filt)
            if raw is not None and bpc == 1:
                samples = unpack_bits(raw, w, h)
            if bpc == 1:
                need(cs == "DeviceGray", "one-bit colour space")
                rgb = grey_to_rgb(samples, 255)
            else:
                need(cs == "DeviceRGB" and len(raw) == w * h * 3, "RGB data of %d bytes" % len(raw))
                rgb = raw
        with open("%s/page%d.rgb" % (outdir, n), "wb") as f:
            f.write(rgb)


# ---------------------------------------------------------------------------
# PostScript
# ---------------------------------------------------------------------------
def a85_blocks(text):
    """Splits the data text into its ASCII85 blocks and decodes each."""
    blocks = []
    chars = 0
    rest = text
    while rest.strip():
        end = rest.find(b"~>")
        need(end >= 0, "ASCII85 block without end mark")
        body = rest[:end]
        need(re.fullmatch(rb"[!-uz\r\n]*", body) is not None, "ASCII85 characters")
        need(b"\n" not in body.replace(b"\r\n", b""), "line breaks are CR LF")
        for line in body.split(b"\r\n"):
            need(len(line) <= 80, "ASCII85 line of %d characters" % len(line))
        chars += len(body.replace(b"\r\n", b""))
        blocks.append(base64.a85decode(body + b"~>", adobe=True))
        need(rest[end + 2:end + 4] == b"\r\n", "end mark ends its line")
        rest = rest[end + 4:]
    return blocks, chars


def read_ps(data, outdir):
    need(data.endswith(b"%%Trailer\r\nend\r\n%%EOF\r\n"), "trailer")
    lines = data.split(b"\r\n")
    need(lines[0] == b"%!PS-Adobe-3.0", "first line")
    need(lines[1].startswith(b"%%Creator: "), "creator")
    print("creator=%s" % lines[1][11:].decode())
    need(lines[2].startswith(b"%%Title: "), "title")
    print("title=%s" % lines[2][9:].decode("latin-1"))
    need(re.fullmatch(rb"%%CreationDate: \w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4}", lines[3]) is not None,
         "creation date %r" % lines[3])
    need(lines[4:6] == [b"%%DocumentData: Clean7Bit", b"%%LanguageLevel: 2"], "data and level")
    m = re.fullmatch(rb"%%Pages: (\d+) *", lines[6])
    need(m and len(lines[6]) == 15, "pages line %r" % lines[6])
    print("pages=%d" % int(m.group(1)))
    print("bbox=%s" % lines[7].decode())
    need(lines[8:12] == [b"%%EndComments", b"%%BeginProlog", b"10 dict begin", b"%%EndProlog"], "prolog")
    body = data[data.index(b"%%EndProlog\r\n") + 13:-len(b"%%Trailer\r\nend\r\n%%EOF\r\n")]
    pages = 0
    while body:
        pages += 1
        head_end = body.index(b"%%BeginData:")
        head = body[:head_end].split(b"\r\n")[:-1]
        bd_end = body.index(b"\r\n", head_end)
        begin = body[head_end:bd_end]
        m = re.fullmatch(rb"%%BeginData:      (\d+) ASCII Bytes", begin)
        need(m, "begin data %r" % begin)
        declared = int(m.group(1))
        op_end = body.index(b"\r\n", bd_end + 2)
        operator = body[bd_end + 2:op_end]
        data_end = body.index(b"%%EndData\r\nshowpage\r\n", op_end)
        text = body[op_end + 2:data_end]
        body = body[data_end + len(b"%%EndData\r\nshowpage\r\n"):]

        need(head[0] == b"%%%%Page: %d %d" % (pages, pages), "page line %r" % head[0])
        for i, line in enumerate(head[1:], 1):
            print("page%d.line%d=%s" % (pages, i, line.decode()))
        w, h, bps = (int(v) for v in head[3].split())
        blocks, chars = a85_blocks(text)
        need(chars == declared, "declared %d characters, found %d" % (declared, chars))
        print("page%d.chars=%d" % (pages, chars))
        print("page%d.operator=%s" % (pages, operator.decode()))
        if operator == b"image":
            need(bps == 1 and len(blocks) == 1, "one-bit page")
            filt = head[5]
            if b"CCITTFaxDecode" in filt:
                k = int(re.search(rb"/K (-?\d+)", filt).group(1))
                need(len(blocks[0]) % 4 == 0, "fax data not padded to 4 bytes")
                samples = fax_decode(blocks[0], k, w, h, b"/BlackIs1 true" in filt)
            else:
                need(filt == b"currentfile /ASCII85Decode filter /RunLengthDecode filter", "filter %r" % filt)
                samples = unpack_bits(run_length_decode(blocks[0]), w, h)
            rgb = grey_to_rgb(samples, 255)
        else:
            need(operator == b"colorimage" and bps == 8, "colour page")
            if head[6] == b"false 3":
                need(len(blocks) == 1, "one JPEG block")
                img, rgb = jpeg_decode(blocks[0], 3)
                need(img.size == (w, h), "JPEG size")
            else:
                need(head[-1] == b"true 3" and len(blocks) == 3 * h, "a block per row and channel")
                rows = [run_length_decode(b) for b in blocks]
                need(all(len(r) == w for r in rows), "channel rows of the width")
                rgb = bytearray()
                for y in range(h):
                    r, g, b = rows[3 * y:3 * y + 3]
                    for x in range(w):
                        rgb += bytes((r[x], g[x], b[x]))
        with open("%s/page%d.rgb" % (outdir, pages), "wb") as f:
            f.write(bytes(rgb))
    print("page_bodies=%d" % pages)


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        if data.startswith(b"%PDF"):
            read_pdf(data, sys.argv[2])
        else:
            read_ps(data, sys.argv[2])
    except (Fault, KeyError, ValueError, IndexError) as e:
        sys.stderr.write("fault: %s: %s\n" % (type(e).__name__, e))
        sys.exit(1)


main()
