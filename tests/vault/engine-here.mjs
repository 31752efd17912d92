// Whether the vault's tests can start a PostgreSQL server here: null, or the reason they cannot.
export async function engineMissing() {
  try {
    const { serverPrograms } = await import('../../vault/engine.mjs');
    await serverPrograms();
    const { loadClient } = await import('../../vault/queue.mjs');
    loadClient();
    return null;
  } catch (e) {
    return e.message;
  }
}
