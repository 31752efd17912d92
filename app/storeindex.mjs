// A vault's index.json read as a stream into a compact listing, without holding the server: the
// file is read a chunk at a time, each model's record is parsed alone as its bytes end, and only
// what the page shows and searches is kept.  A store of a hundred thousand models lists in tens of
// megabytes however large its file; one past the listing's limit is refused in words instead of
// taking the machine's memory.  The text around the models (the version, any other member) is
// parsed whole once the file has ended and every record by itself, so a torn or damaged file is
// refused as a whole, as JSON.parse of all of it would refuse it.

// The key of a model in the store: the first 16 hex digits of the SHA-256 of its file.
export const storeKeyPattern = /^[0-9a-f]{16}$/;

const text = (value) => (typeof value === 'string' ? value.replace(/[\u0000-\u001f\u007f]/g, '') : null);
const number = (value) => (Number.isFinite(value) && value >= 0 ? value : null);

const CHUNK = 256 * 1024;
// A record of the vault holds a path and a few short words; one far longer is not shown, and its
// bytes are not kept.
const RECORD_LIMIT = 64 * 1024;
// Everything of the index but its models: the version and whatever a later vault may add.
const FRAME_LIMIT = 64 * 1024;
// What the listing may take, as estimated from the length of its texts (a model's record in the
// listing takes some 200 bytes beside them): a million and a half models of ordinary paths.
export const LISTING_LIMIT = 512 * 1024 ** 2;
const ENTRY_BYTES = 200;

const QUOTE = 0x22, BACKSLASH = 0x5c, COLON = 0x3a, COMMA = 0x2c;
const OPEN_OBJECT = 0x7b, CLOSE_OBJECT = 0x7d, OPEN_ARRAY = 0x5b, CLOSE_ARRAY = 0x5d;
const isSpace = (b) => b === 0x20 || b === 0x0a || b === 0x0d || b === 0x09;

// Bytes gathered across chunks, copied so that a small piece does not keep a whole chunk alive;
// past `limit` they are only counted.
class Gathered {
  constructor(limit) {
    this.parts = [];
    this.length = 0;
    this.limit = limit;
  }

  add(bytes) {
    this.length += bytes.length;
    if (this.length <= this.limit)
      this.parts.push(Buffer.from(bytes));
  }

  get over() {
    return this.length > this.limit;
  }

  text() {
    return Buffer.concat(this.parts).toString('utf8');
  }
}

class Damaged extends Error {}

// Splits the bytes of an index into the frame (the document with its models array left empty) and
// the text of each element of that array, handed to `onRecord` as it ends.  Only structure is
// followed here: strings, nesting, and the commas between elements; JSON.parse judges the rest.
class IndexSplitter {
  constructor(onRecord) {
    this.onRecord = onRecord;
    this.frame = new Gathered(FRAME_LIMIT);
    this.depth = 0;
    this.inString = false;
    this.escaped = false;
    // Where a byte goes: 'frame', 'between' (inside the models array, between elements), 'element'.
    this.region = 'frame';
    this.modelsDepth = -1;
    this.sawModels = false;
    this.last = 'open'; // within the models array: 'open', 'element' or 'comma' came last
    this.element = null;
    this.scalar = false;
    // The last member name of the top object and whether its colon followed it.
    this.key = null;
    this.keyName = null;
    this.colon = false;
  }

  feed(chunk) {
    let from = 0; // start of the current piece of frame, key or element in this chunk
    let keyFrom = 0;
    const n = chunk.length;
    for (let i = 0; i < n; i++) {
      const b = chunk[i];
      if (this.inString) {
        if (this.escaped)
          this.escaped = false;
        else if (b === BACKSLASH)
          this.escaped = true;
        else if (b === QUOTE) {
          this.inString = false;
          if (this.key) {
            this.key.add(chunk.subarray(keyFrom, i + 1));
            this.keyName = this.key.over ? null : this.key.text();
            this.key = null;
            this.colon = false;
          } else if (this.region === 'element' && this.depth === this.modelsDepth) {
            this.endElement(chunk, from, i + 1);
          }
        }
        continue;
      }
      if (this.region === 'between') {
        if (isSpace(b))
          continue;
        if (b === COMMA) {
          if (this.last !== 'element')
            throw new Damaged();
          this.last = 'comma';
        } else if (b === CLOSE_ARRAY) {
          if (this.last === 'comma')
            throw new Damaged();
          this.depth--;
          this.region = 'frame';
          this.modelsDepth = -1;
          from = i;
        } else {
          if (this.last === 'element' || b === CLOSE_OBJECT)
            throw new Damaged();
          this.region = 'element';
          this.element = new Gathered(RECORD_LIMIT);
          this.scalar = b !== OPEN_OBJECT && b !== OPEN_ARRAY && b !== QUOTE;
          from = i;
          // A bracket or a quote is read again as the element's own first byte.
          if (!this.scalar)
            i--;
        }
        continue;
      }
      if (this.region === 'element' && this.scalar && this.depth === this.modelsDepth
          && (isSpace(b) || b === COMMA || b === CLOSE_ARRAY || b === CLOSE_OBJECT)) {
        this.endElement(chunk, from, i);
        i--;
        continue;
      }
      if (b === QUOTE) {
        this.inString = true;
        if (this.region === 'frame' && this.depth === 1) {
          this.key = new Gathered(64);
          keyFrom = i;
        }
      } else if (b === OPEN_OBJECT || b === OPEN_ARRAY) {
        const models = b === OPEN_ARRAY && this.region === 'frame' && this.depth === 1 && this.colon
          && this.keyName !== null && decodes(this.keyName) === 'models';
        this.depth++;
        if (models) {
          if (this.sawModels)
            throw new Damaged();
          this.sawModels = true;
          this.frame.add(chunk.subarray(from, i + 1));
          this.region = 'between';
          this.modelsDepth = this.depth;
          this.last = 'open';
        }
      } else if (b === CLOSE_OBJECT || b === CLOSE_ARRAY) {
        this.depth--;
        if (this.depth < 0)
          throw new Damaged();
        if (this.region === 'element' && this.depth === this.modelsDepth)
          this.endElement(chunk, from, i + 1);
      } else if (b === COLON && this.region === 'frame' && this.depth === 1) {
        this.colon = this.keyName !== null;
        continue;
      }
      if (this.depth === 1 && this.region === 'frame' && !isSpace(b) && b !== QUOTE)
        this.keyName = null;
    }
    if (this.key) {
      this.key.add(chunk.subarray(keyFrom));
    }
    if (this.region === 'frame')
      this.frame.add(chunk.subarray(from));
    else if (this.region === 'element')
      this.element.add(chunk.subarray(from));
    if (this.frame.over)
      throw new Damaged();
  }

  endElement(chunk, from, end) {
    const element = this.element;
    let json = null;
    if (element.length === 0 && end - from <= RECORD_LIMIT) {
      json = chunk.toString('utf8', from, end);
    } else {
      element.add(chunk.subarray(from, end));
      json = element.over ? null : element.text();
    }
    this.element = null;
    this.region = 'between';
    this.last = 'element';
    if (json === null)
      return;
    let record;
    try {
      record = JSON.parse(json);
    } catch {
      throw new Damaged();
    }
    this.onRecord(record);
  }

  // The frame, parsed, once the last byte has come.
  end() {
    if (this.inString || this.depth !== 0 || this.region !== 'frame')
      throw new Damaged();
    try {
      return JSON.parse(this.frame.text());
    } catch {
      throw new Damaged();
    }
  }
}

function decodes(json) {
  try {
    return JSON.parse(json);
  } catch {
    return null;
  }
}

// What a model is listed and found by: its input path, else the name the vault gave it.
export const shownPath = (m) => m.input ?? (m.given || 'model.step');

const byPath = (a, b) => (shownPath(a) < shownPath(b) ? -1 : shownPath(a) > shownPath(b) ? 1 : 0);
const otherWork = () => new Promise((resolve) => setImmediate(resolve));

// A merge sort that lets the server answer between steps: a million models sorted at once would
// hold it for seconds.
async function sortedByPath(entries) {
  const RUN = 8192;
  let runs = [];
  for (let i = 0; i < entries.length; i += RUN) {
    runs.push(entries.slice(i, i + RUN).sort(byPath));
    await otherWork();
  }
  while (runs.length > 1) {
    const next = [];
    for (let i = 0; i < runs.length; i += 2)
      next.push(i + 1 < runs.length ? await merged(runs[i], runs[i + 1]) : runs[i]);
    runs = next;
  }
  return runs[0] ?? [];
}

// Two sorted lists as one; of equal paths, the first list's come first.
async function merged(a, b) {
  const out = new Array(a.length + b.length);
  let [i, j, k] = [0, 0, 0];
  while (i < a.length && j < b.length) {
    out[k++] = byPath(b[j], a[i]) < 0 ? b[j++] : a[i++];
    if (k % 65536 === 0)
      await otherWork();
  }
  while (i < a.length)
    out[k++] = a[i++];
  while (j < b.length)
    out[k++] = b[j++];
  return out;
}

// The words of a few kinds (converter versions, error words) are kept once however many models
// share them.
function interner() {
  const known = new Map();
  return (word) => {
    if (word === null)
      return null;
    const seen = known.get(word);
    if (seen !== undefined)
      return seen;
    if (known.size < 10000)
      known.set(word, word);
    return word;
  };
}

// The paths of each kind of failure that the listing keeps.
const FAILURE_PATHS = 5;
// The most frequent failures first, then by their word.
const byCount = (a, b) => b.count - a.count || ((a.error ?? '') < (b.error ?? '') ? -1 : (a.error ?? '') > (b.error ?? '') ? 1 : 0);

// The listing as the page needs it, built from one record at a time.
function listingBuilder() {
  const shown = [];
  let converted = new BigUint64Array(1024);
  let convertedCount = 0;
  const shared = interner();
  let pending = 0;
  let done = 0;
  // The failures by error word: how many, and the paths of the first few.
  const failures = new Map();
  let ordered = true;
  let previous = null;
  let bytes = 0;
  return {
    add(record) {
      if (record === null || typeof record !== 'object' || !storeKeyPattern.test(record.key)
        || !['done', 'failed', 'pending'].includes(record.state))
        return;
      if (record.state === 'pending') {
        pending++;
        return;
      }
      const input = text(record.input);
      const given = text(record.name);
      const path = shownPath({ input, given });
      const entry = {
        key: record.key, input, given, state: record.state, converted: text(record.converted),
        bytes: number(record.bytes), seconds: number(record.seconds), converter: shared(text(record.converter)),
        error: record.state === 'failed' ? shared(text(record.error)) : null,
        found: path.toLowerCase(),
      };
      bytes += ENTRY_BYTES + (input?.length ?? 0) + (given?.length ?? 0) + (entry.converted?.length ?? 0)
        + entry.found.length;
      if (bytes > LISTING_LIMIT)
        throw Object.assign(new Error('too large'), { tooLarge: shown.length });
      if (previous !== null && path < previous)
        ordered = false;
      previous = path;
      shown.push(entry);
      if (record.state === 'failed') {
        const group = failures.get(entry.error) ?? failures.set(entry.error, { count: 0, paths: [] }).get(entry.error);
        group.count++;
        if (group.paths.length < FAILURE_PATHS)
          group.paths.push(path);
      }
      if (record.state === 'done') {
        done++;
        if (convertedCount === converted.length) {
          const larger = new BigUint64Array(2 * converted.length);
          larger.set(converted);
          converted = larger;
        }
        converted[convertedCount++] = BigInt(`0x${record.key}`);
      }
    },
    // The vault writes its models in the order of their paths; another writer's are sorted here.
    async finish() {
      return { shown: ordered ? shown : await sortedByPath(shown), pending,
               converted: converted.slice(0, convertedCount).sort(),
               counts: { done, failed: shown.length - done, pending },
               failures: [...failures].map(([error, group]) => ({ error, ...group })).sort(byCount) };
    },
  };
}

// The listing of the index open in `handle`: { shown, pending, converted, counts, failures } where
// `converted` holds the converted models' keys in order, `counts` the models per state and
// `failures` the failed ones by error word (their count and the first few paths); or
// { problem, detail } when it does not read as a whole index of version 1 or is too large to
// list.  Between two chunks of `chunkBytes` the server answers other requests.
export async function readListing(handle, { chunkBytes = CHUNK } = {}) {
  const listing = listingBuilder();
  const splitter = new IndexSplitter((record) => listing.add(record));
  const buffer = Buffer.allocUnsafe(chunkBytes);
  let frame;
  try {
    for (;;) {
      const { bytesRead } = await handle.read(buffer, 0, chunkBytes, null);
      if (bytesRead === 0)
        break;
      splitter.feed(buffer.subarray(0, bytesRead));
    }
    frame = splitter.end();
  } catch (e) {
    if (e instanceof Damaged)
      return { problem: 'damaged' };
    if (e.tooLarge !== undefined)
      return { problem: 'too-large', detail: e.tooLarge };
    throw e;
  }
  if (frame === null || typeof frame !== 'object' || Array.isArray(frame))
    return { problem: 'damaged' };
  if (frame.version !== 1)
    return Number.isSafeInteger(frame.version) ? { problem: 'version', detail: frame.version } : { problem: 'damaged' };
  if (!splitter.sawModels || !Array.isArray(frame.models))
    return { problem: 'damaged' };
  return listing.finish();
}
