// A node's name as people read it. tree.json's `name` is 7-bit text ('?' for every other
// character), kept so for hosts that read it; `label`, where the converter wrote one, is the whole
// name in UTF-8. Every panel, list and title that names a part goes through here.
export function nodeName(n) {
  return typeof n?.label === 'string' && n.label ? n.label : n?.name ?? '';
}

// The name, or words that say there is none.
export const shownName = (n, unnamed = '(unnamed)') => nodeName(n) || unnamed;
