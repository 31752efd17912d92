// Sizes as Windows' file manager shows them: units of 1024; a no-break space keeps number and unit
// on one line.
export function formatBytes(n) {
  const units = ['bytes', 'KB', 'MB', 'GB', 'TB'];
  let i = 0;
  let v = n;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return i === 0 ? `${n}\u00a0bytes` : `${v.toFixed(v < 10 ? 1 : 0)}\u00a0${units[i]}`;
}
