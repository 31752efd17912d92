// Models arrive as the body of a request and are streamed to disk, hashed on the way, and
// refused once they pass the size limit.
import { createHash } from 'node:crypto';
import { createReadStream, createWriteStream } from 'node:fs';
import { Transform } from 'node:stream';
import { pipeline } from 'node:stream/promises';

export class TooLarge extends Error {}

function hashing(limit) {
  const hash = createHash('sha256');
  let bytes = 0;
  const stream = new Transform({
    transform(chunk, _encoding, done) {
      bytes += chunk.length;
      if (bytes > limit)
        return done(new TooLarge());
      hash.update(chunk);
      done(null, chunk);
    },
  });
  return { stream, result: () => ({ key: hash.digest('hex'), bytes }) };
}

// Writes the body of `req` to `file`: { key, bytes }, or rejects with TooLarge or the stream's error.
export async function receiveFile(req, file, limit) {
  if (Number(req.headers['content-length']) > limit)
    throw new TooLarge();
  const h = hashing(limit);
  await pipeline(req, h.stream, createWriteStream(file, { flags: 'wx', mode: 0o600 }));
  return h.result();
}

// The SHA-256 and size of a file given on the command line.
export async function hashFile(file) {
  const h = hashing(Number.MAX_SAFE_INTEGER);
  h.stream.resume();
  await pipeline(createReadStream(file), h.stream);
  return h.result();
}
