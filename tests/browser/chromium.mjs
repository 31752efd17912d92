// Debian's Chromium driven by playwright-core, for the browser tests.  The machine has no network
// beyond its package archives, so every background connection Chromium would open is switched off,
// and each launch gets a fresh profile.  Every wait of a test is for a state; beside many other
// tests a loaded machine takes minutes where a quiet one takes a moment, so the ceiling on each wait
// is minutes too, high enough only to end a test that would wait for ever.
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const chromiumPath = process.env.KESTRO_CHROMIUM || '/usr/bin/chromium';

const ceiling = 300_000;

export async function launchChromium() {
  const profile = mkdtempSync(join(tmpdir(), 'kestro-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
    timeout: ceiling,
  });
  context.setDefaultTimeout(ceiling);
  const close = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}
