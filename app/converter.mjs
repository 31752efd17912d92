// Runs kestro-convert on one model, without a shell, and reads its progress lines.
import { spawn } from 'node:child_process';

const stderrKept = 64 * 1024;

// Starts `converter input outDir --progress-json --exit-with-stdin`.  Its standard input is a pipe
// that nothing is written to: when the application dies, however it dies, the system closes the
// pipe and the converter ends too.  onProgress gets each progress object (stage,
// percent, done, total, and step, at, of where the line has them);
// onPiece, when given, gets each line that tells of the tree as the converter makes it: the
// { structure: { nodes } } the walk will make, once the reading has ended, then a
// { component: { index, node } } or a { body: { index, node, files, box } } whose files are written;
// see piece() for what is checked.
// `finished` resolves to { status, signal, error, causes, startError }: the exit status or the signal
// that ended it, the word of its JSON error line and the causes it names, and the reason when it
// could not be started at all.
export function startConverter(converter, input, outDir, onProgress, onPiece = () => {}) {
  const child = spawn(converter, [input, outDir, '--progress-json', '--exit-with-stdin'], {
    shell: false,
    windowsHide: true,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let pending = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (text) => {
    pending += text;
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, nl).trim();
      pending = pending.slice(nl + 1);
      const report = parseLine(line);
      if (report?.stage)
        onProgress(report);
      else if (report)
        onPiece(report);
    }
  });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    if (stderr.length < stderrKept)
      stderr += text;
  });
  const finished = new Promise((resolve) => {
    child.on('error', (e) => resolve({ status: null, signal: null, error: null, causes: [], startError: e.code || e.message }));
    child.on('close', (status, signal) =>
      resolve({ status, signal, error: errorWord(stderr), causes: causeLines(stderr), startError: null }));
  });
  // Ends the converter at once: it has nothing to save, and its output folder is thrown away.
  const stop = () => {
    if (child.exitCode === null && child.signalCode === null)
      child.kill('SIGKILL');
  };
  return { finished, stop };
}

const FILE_NAME = /^(geom-[0-9a-f]{16,64}\.glb|topo-[0-9a-f]{16,64}\.json)$/;
const DIGEST = /^[0-9a-f]{64}$/;

const KINDS = ['component', 'body'];

// The structure's nodes with only the members a tree shows, or null unless every node has a text
// id, kind and name, and a parent that comes before it.
function structureNodes(nodes) {
  if (!Array.isArray(nodes))
    return null;
  const kept = [];
  for (const [i, n] of nodes.entries()) {
    if (typeof n?.id !== 'string' || !KINDS.includes(n.kind) || typeof n.name !== 'string'
      || !Number.isSafeInteger(n.parent) || n.parent < -1 || n.parent >= i
      || (n.label !== undefined && typeof n.label !== 'string'))
      return null;
    kept.push({ id: n.id, parent: n.parent, kind: n.kind, name: n.name, ...(n.label === undefined ? {} : { label: n.label }) });
  }
  return kept;
}

// A structure, component or body line, with only what the page is to see: a body's files are the package's
// geometry and topology files, named as the converter names them, with a size and a digest.
function piece(p) {
  if (p.structure !== undefined) {
    const nodes = structureNodes(p.structure?.nodes);
    return nodes && { structure: { nodes } };
  }
  const { component, body } = p;
  const entry = component ?? body;
  if (!entry || !Number.isSafeInteger(entry.index) || typeof entry.node !== 'object' || entry.node === null)
    return null;
  if (component)
    return { component: { index: entry.index, node: entry.node } };
  const files = Array.isArray(body.files) ? body.files : [];
  if (files.length !== 2 || !files.every((f) => FILE_NAME.test(f?.name) && Number.isSafeInteger(f.bytes)
    && f.bytes >= 0 && DIGEST.test(f.sha256)))
    return null;
  const box = Array.isArray(body.box) && body.box.length === 6 && body.box.every(Number.isFinite) ? body.box : null;
  return { body: { index: body.index, node: body.node, box, files: files.map(({ name, bytes, sha256 }) => ({ name, bytes, sha256 })) } };
}

// The progress object or piece a line of standard output holds, or null.
export function parseLine(line) {
  try {
    const p = JSON.parse(line);
    if (typeof p.stage === 'string' && Number.isFinite(p.percent))
      return { stage: p.stage, percent: p.percent, done: p.done, total: p.total, step: p.step, at: p.at, of: p.of };
    return piece(p);
  } catch {
    // Not a line of ours: the converter writes nothing else on standard output.
  }
  return null;
}

// The JSON objects among the lines of standard error; other lines (the summary, diagnostics) are
// not the converter's words to its host.
function jsonLines(stderr) {
  const objects = [];
  for (const line of stderr.split('\n')) {
    try {
      const o = JSON.parse(line.trim());
      if (o && typeof o === 'object')
        objects.push(o);
    } catch {
      // Not JSON.
    }
  }
  return objects;
}

// The word of the converter's one-line JSON error on standard error, or null.
export function errorWord(stderr) {
  return jsonLines(stderr).find((o) => typeof o.error === 'string')?.error ?? null;
}

// The causes its error line names for the run's warnings: { warning, kind, severity }.
export function causeLines(stderr) {
  const causes = jsonLines(stderr).find((o) => typeof o.error === 'string')?.causes;
  return (Array.isArray(causes) ? causes : []).filter((c) => typeof c?.warning === 'string')
    .map(({ warning, kind, severity }) => ({ warning, kind: String(kind), severity: String(severity) }));
}
