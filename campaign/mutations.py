"""Mutations of STEP files: each takes a random generator and a parsed seed and returns the bytes of
a new input plus a short note of what was done. Every choice comes from the generator, so a case is
rebuilt exactly from its seed."""

import re

NUMBER = re.compile(rb"(?<![#\w.])[-+]?\d+\.\d*(?:[eE][-+]?\d+)?|(?<![#\w.])[-+]?\d+\.?(?![\w'])")
REFERENCE = re.compile(rb"#(\d+)")
STRING = re.compile(rb"'(?:[^']|'')*'")
TOKEN = re.compile(rb"'(?:[^']|'')*'|;")
RECORD_ID = re.compile(rb"#(\d+)\s*=")

HUGE = [b"1.E20", b"1.2E29", b"3.4E38", b"1.E39", b"1.E300", b"99999999999999999999999."]
TINY = [b"1.E-300", b"4.9E-324", b"1.E-20", b"1.E-7"]
NONFINITE = [b"1.E999", b"-1.E999", b"NAN", b"1.E400", b"INF"]


class Step:
    """A STEP file split into its header, its DATA records (id, text) and its tail."""

    def __init__(self, data=None):
        if data is None:
            return
        start = data.upper().find(b"DATA;")
        if start < 0:
            self.head, self.records, self.tail = data, [], b""
            return
        start += len(b"DATA;")
        self.head = data[:start]
        self.records = []
        pos = start
        for m in TOKEN.finditer(data, start):
            if m.group(0) != b";":
                continue
            text = data[pos:m.end()].strip()
            if text[:6].upper() == b"ENDSEC":
                break
            ident = RECORD_ID.match(text)
            self.records.append((int(ident.group(1)) if ident else -1, text))
            pos = m.end()
        self.tail = b"\n" + data[pos:].lstrip()

    def copy(self):
        other = Step()
        other.head, other.records, other.tail = self.head, list(self.records), self.tail
        return other

    def text(self, records=None):
        body = b"\n".join(t for _, t in (self.records if records is None else records))
        return self.head + b"\n" + body + self.tail

    def max_id(self):
        return max([i for i, _ in self.records] + [0])

    def indices(self, keyword):
        key = keyword.encode()
        return [k for k, (_, t) in enumerate(self.records) if key in t.upper()]


def pick_record(rng, step, pattern, keyword=None):
    """A random (index, list of matches) for a record that holds pattern after its '='."""
    pool = step.indices(keyword) if keyword else range(len(step.records))
    pool = [k for k in pool if list(matches_after_eq(pattern, step.records[k][1]))]
    if not pool:
        return None, []
    k = rng.choice(pool)
    return k, list(matches_after_eq(pattern, step.records[k][1]))


def matches_after_eq(pattern, text):
    eq = text.find(b"=")
    strings = [m.span() for m in STRING.finditer(text)]
    for m in pattern.finditer(text, eq + 1):
        if not any(a <= m.start() < b for a, b in strings):
            yield m


def splice(text, m, new):
    return text[:m.start()] + new + text[m.end():]


def replace_numbers(rng, step, values, count):
    notes = []
    for _ in range(count):
        k, found = pick_record(rng, step, NUMBER, rng.choice([None, "CARTESIAN_POINT", "DIRECTION", "CIRCLE",
                                                             "VECTOR", "UNIT", "PLACEMENT"]))
        if k is None:
            k, found = pick_record(rng, step, NUMBER)
        if k is None:
            return None
        m = rng.choice(found)
        new = values(m.group(0))
        rid, text = step.records[k]
        step.records[k] = (rid, splice(text, m, new))
        notes.append(f"#{rid}: {m.group(0).decode()} -> {new.decode()[:20]}")
    return "; ".join(notes)


def number_mutation(values):
    def mutate(rng, step):
        return replace_numbers(rng, step, lambda old: values(rng, old), rng.choice([1, 1, 2, 5]))
    return mutate


def negate(rng, old):
    return old[1:] if old.startswith(b"-") else b"-" + old


def redirect_references(rng, step):
    notes = []
    ids = [i for i, _ in step.records if i >= 0]
    for _ in range(rng.choice([1, 1, 2, 4])):
        k, found = pick_record(rng, step, REFERENCE)
        if k is None:
            return None
        m = rng.choice(found)
        target = rng.choice(ids) if rng.random() < 0.9 else step.max_id() + 1000
        rid, text = step.records[k]
        step.records[k] = (rid, splice(text, m, b"#%d" % target))
        notes.append(f"#{rid}: {m.group(0).decode()} -> #{target}")
    return "; ".join(notes)


def delete_entities(rng, step):
    if not step.records:
        return None
    gone = sorted(rng.sample(range(len(step.records)), min(len(step.records), rng.choice([1, 1, 3, 20]))))
    notes = [f"#{step.records[k][0]}" for k in gone]
    for k in reversed(gone):
        del step.records[k]
    return "deleted " + " ".join(notes[:8])


def duplicate_entities(rng, step):
    """Copies records under new ids; half the time references to the original go to the copy."""
    if not step.records:
        return None
    notes = []
    for _ in range(rng.choice([1, 1, 3])):
        k = rng.randrange(len(step.records))
        rid, text = step.records[k]
        same_id = rng.random() < 0.3 or rid < 0
        new_id = rid if same_id else step.max_id() + 1
        step.records.insert(k + 1, (new_id, re.sub(rb"^#\d+", b"#%d" % new_id, text)))
        if not same_id and rng.random() < 0.5:
            pattern = re.compile(rb"#%d(?!\d)" % rid)
            step.records = [(i, pattern.sub(b"#%d" % new_id, t) if i != rid else t) for i, t in step.records]
        notes.append(f"#{rid} -> #{new_id}")
    return "duplicated " + " ".join(notes)


def assembly_cycle(rng, step):
    """Points an assembly link back up: a child that contains its parent, or a representation
    related to itself."""
    links = step.indices("NEXT_ASSEMBLY_USAGE_OCCURRENCE") + step.indices("REPRESENTATION_RELATIONSHIP")
    if not links:
        return None
    k = rng.choice(links)
    rid, text = step.records[k]
    refs = list(matches_after_eq(REFERENCE, text))
    if len(refs) < 2:
        return None
    a, b = refs[0], refs[1]
    if rng.random() < 0.5:
        new = text[:a.start()] + b.group(0) + text[a.end():b.start()] + a.group(0) + text[b.end():]
        note = "swapped"
    else:
        new = text[:b.start()] + a.group(0) + text[b.end():]
        note = "self"
    step.records[k] = (rid, new)
    return f"#{rid} {note} {a.group(0).decode()} {b.group(0).decode()}"


def truncate(rng, data):
    cut = rng.randrange(len(data) + 1)
    return data[:cut], f"cut at {cut} of {len(data)}"


def flip_bytes(rng, data):
    out = bytearray(data)
    spots = [rng.randrange(len(out)) for _ in range(rng.choice([1, 2, 8, 32]))]
    for s in spots:
        out[s] ^= 1 << rng.randrange(8)
    return bytes(out), f"{len(spots)} flips from {min(spots)}"


def change_strings(rng, step, make):
    k, found = pick_record(rng, step, STRING)
    if k is None:
        return None
    m = rng.choice(found)
    rid, text = step.records[k]
    step.records[k] = (rid, text[:m.start()] + b"'" + make() + b"'" + text[m.end():])
    return f"#{rid} string {m.start()}"


def long_string(rng):
    size = 100 * 1024
    kind = rng.choice(["ascii", "x2", "raw", "quotes"])
    if kind == "ascii":
        return bytes(rng.choice(b"ABCxyz019 _-") for _ in range(size))
    if kind == "x2":
        return b"\\X2\\" + b"".join(b"%04X" % rng.choice([0x3C0, 0x44F, 0x4E2D, 0xD83D]) for _ in range(size // 4)) \
            + b"\\X0\\"
    if kind == "raw":
        return bytes(rng.choice([0xC3, 0xA4, 0xFF, 0x80, 0x41]) for _ in range(size))
    return b"''" * (size // 2)


STEP_MUTATIONS = {
    "number-huge": number_mutation(lambda rng, old: rng.choice(HUGE)),
    "number-tiny": number_mutation(lambda rng, old: rng.choice(TINY)),
    "number-nonfinite": number_mutation(lambda rng, old: rng.choice(NONFINITE)),
    "number-negative": number_mutation(negate),
    "number-zero": number_mutation(lambda rng, old: rng.choice([b"0.", b"0", b"-0."])),
    "reference": redirect_references,
    "entity-delete": delete_entities,
    "entity-duplicate": duplicate_entities,
    "cycle": assembly_cycle,
    "string-empty": lambda rng, step: change_strings(rng, step, lambda: b""),
    "string-100k": lambda rng, step: change_strings(rng, step, lambda: long_string(rng)),
}

END_MARKER = b"END-ISO-10303-21;"


def trailing_text(rng, data):
    """Text after the end marker, which the reader passes over: comments, bytes of any value, a
    second copy of the file, numbers the converter refuses elsewhere, or more end markers."""
    end = data.upper().rfind(END_MARKER)
    if end < 0:
        return None
    end += len(END_MARKER)
    kind = rng.choice(["comments", "binary", "copy", "numbers", "markers"])
    size = rng.choice([10, 1000, 100000, 3000000])
    if kind == "comments":
        tail = b"\n/* trailing comment */" * (size // 23 + 1)
    elif kind == "binary":
        tail = rng.randbytes(size)
    elif kind == "copy":
        tail = b"\n" + data
    elif kind == "numbers":
        tail = b"\n#1=CARTESIAN_POINT('',(1.E999,NAN,-1.E400));" * (size // 45 + 1)
    else:
        tail = b"\n" + END_MARKER + b"\n/* " + END_MARKER + b" */ '" + END_MARKER + b"'\n"
    return data[:end] + tail, f"{kind}, {len(tail)} bytes after the end marker"


def byte_order_mark(rng, data):
    return b"\xef\xbb\xbf" + data, "UTF-8 byte-order mark"


BYTE_MUTATIONS = {"truncate": truncate, "byte-flip": flip_bytes, "trailing-text": trailing_text,
                  "byte-order-mark": byte_order_mark}

# Kinds whose file the reader takes as the seed itself: the package must be the seed's.
SAME_AS_SEED = ("trailing-text", "byte-order-mark")


def mutate(kind, rng, data, parsed):
    """(bytes, note) for a mutation of data (parsed: its Step, left unchanged), or None when the
    seed offers nothing to mutate."""
    if kind in BYTE_MUTATIONS:
        return BYTE_MUTATIONS[kind](rng, data) if data else None
    step = parsed.copy()
    note = STEP_MUTATIONS[kind](rng, step)
    return None if note is None else (step.text(), note)


# Assemblies made around the part of a seed file: the seed's first product becomes the leaf.

def leaf_part(step):
    """The ids that an assembly around the seed's root part needs, or None."""
    text = {i: t for i, t in step.records}
    for i, t in step.records:
        m = re.match(rb"#\d+\s*=\s*SHAPE_DEFINITION_REPRESENTATION\s*\(\s*#(\d+)\s*,\s*#(\d+)", t)
        if not m:
            continue
        pds, rep = int(m.group(1)), int(m.group(2))
        pd = refs_of(text.get(pds, b""))
        rep_refs = refs_of(text.get(rep, b""))
        if not pd or not rep_refs or b"PRODUCT_DEFINITION(" not in text.get(pd[0], b"").replace(b" ", b""):
            continue
        pd_refs = refs_of(text[pd[0]])
        axes = [r for r in rep_refs if b"AXIS2_PLACEMENT_3D" in text.get(r, b"")]
        product = refs_of(text.get(pd_refs[0], b""))
        contexts = refs_of(text.get(product[0], b"")) if product else []
        if len(pd_refs) < 2 or not axes or not contexts:
            continue
        return {"pd": pd[0], "rep": rep, "ctx": rep_refs[-1], "axis": axes[0],
                "pdc": pd_refs[1], "pc": contexts[-1]}
    return None


def refs_of(text):
    eq = text.find(b"=")
    return [int(m.group(1)) for m in REFERENCE.finditer(text, eq + 1)]


class Writer:
    def __init__(self, first):
        self.next, self.lines = first, []

    def add(self, text):
        n = self.next
        self.next += 1
        self.lines.append(b"#%d = %s;" % (n, text.encode()))
        return n


def assembly_level(w, leaf, name, children):
    """A component holding children [(product definition, representation, x offset)]; returns its
    (product definition, representation)."""
    p = w.add(f"PRODUCT('{name}','{name}','',(#{leaf['pc']}))")
    f = w.add(f"PRODUCT_DEFINITION_FORMATION('','',#{p})")
    pd = w.add(f"PRODUCT_DEFINITION('design','',#{f},#{leaf['pdc']})")
    pds = w.add(f"PRODUCT_DEFINITION_SHAPE('','',#{pd})")
    origin = w.add("CARTESIAN_POINT('',(0.,0.,0.))")
    axis = w.add(f"AXIS2_PLACEMENT_3D('',#{origin},$,$)")
    placements = []
    for child_pd, child_rep, child_axis, x in children:
        point = w.add(f"CARTESIAN_POINT('',({x:.1f},0.,0.))") if x else origin
        placed = w.add(f"AXIS2_PLACEMENT_3D('',#{point},$,$)") if x else axis
        placements.append((child_pd, child_rep, child_axis, placed))
    items = sorted({axis} | {pl[3] for pl in placements})
    rep = w.add("SHAPE_REPRESENTATION('',(%s),#%d)" % (",".join(f"#{i}" for i in items), leaf["ctx"]))
    w.add(f"SHAPE_DEFINITION_REPRESENTATION(#{pds},#{rep})")
    for n, (child_pd, child_rep, child_axis, placed) in enumerate(placements):
        usage = w.add(f"NEXT_ASSEMBLY_USAGE_OCCURRENCE('{name}.{n}','','',#{pd},#{child_pd},$)")
        usage_shape = w.add(f"PRODUCT_DEFINITION_SHAPE('','',#{usage})")
        transform = w.add(f"ITEM_DEFINED_TRANSFORMATION('','',#{placed},#{child_axis})")
        relation = w.add(f"( REPRESENTATION_RELATIONSHIP('','',#{child_rep},#{rep}) "
                         f"REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#{transform}) "
                         f"SHAPE_REPRESENTATION_RELATIONSHIP() )")
        w.add(f"CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#{relation},#{usage_shape})")
    return pd, rep, axis


def grown_assembly(step, depth, width):
    """The seed (a Step) with its root part placed width times in one component, that component
    nested depth levels deep; None when the seed's root part cannot be found."""
    leaf = leaf_part(step)
    if leaf is None:
        return None
    w = Writer(step.max_id() + 1)
    node = assembly_level(w, leaf, "wide", [(leaf["pd"], leaf["rep"], leaf["axis"], 1.5 * i)
                                            for i in range(width)])
    for level in range(depth):
        node = assembly_level(w, leaf, f"L{level}", [(node[0], node[1], node[2], 0.0)])
    return step.text(step.records + [(-1, line) for line in w.lines])
