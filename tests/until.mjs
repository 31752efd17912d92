// Waiting for a state rather than for a time: a machine running many tests at once may take
// minutes where a quiet one takes a moment.  The ceiling only ends a test that would otherwise wait
// for ever, so it is far above any honest wait.
export async function until(condition, what, { seconds = 300, every = 50 } = {}) {
  const ceiling = Date.now() + seconds * 1000;
  for (;;) {
    const value = await condition();
    if (value)
      return value;
    if (Date.now() > ceiling)
      throw new Error(`${what}: not so after ${seconds} s`);
    await new Promise((r) => setTimeout(r, every));
  }
}
