// Plays the user's part of a browser sign-in: opens the account page the hub handed over,
// presses "Autorizar", and waits for the hub's loopback listener to say it is done.
// Usage: node e2e/apoyo/autorizar.mjs <sign-in address>
// VANTREL_CAPTURA=<file.png> keeps a screenshot of the final page.
// VANTREL_CUENTA=<e-mail> chooses that account on the page (else the page's preselected one).
// Exit 0 once the hub's success page is shown; 1 otherwise (the reason on stderr).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const direccion = process.argv[2];
if (!direccion) {
  console.error('usage: node autorizar.mjs <sign-in address>');
  process.exit(2);
}

const perfil = mkdtempSync(join(tmpdir(), 'vantrel-chromium-'));
let contexto;
let codigo = 1;
try {
  contexto = await chromium.launchPersistentContext(perfil, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  const pagina = contexto.pages()[0] ?? (await contexto.newPage());
  await pagina.goto(direccion);
  if (process.env.VANTREL_CUENTA) await pagina.getByLabel(process.env.VANTREL_CUENTA).check();
  await pagina.getByRole('button', { name: 'Autorizar' }).click();
  // The site sends the browser back to the hub's listener, which answers its own page.
  await pagina.waitForURL(/^http:\/\/127\.0\.0\.1:\d+\/\?/, { timeout: 30_000 });
  await pagina.getByRole('heading', { name: 'Ya puedes volver al Hub' }).waitFor({ timeout: 30_000 });
  if (process.env.VANTREL_CAPTURA) await pagina.screenshot({ path: process.env.VANTREL_CAPTURA });
  console.log(`${await pagina.title()}: ${pagina.url().split('?')[0]}`);
  codigo = 0;
} catch (e) {
  console.error(`autorizar: ${e.message}`);
} finally {
  await contexto?.close().catch(() => {});
  rmSync(perfil, { recursive: true, force: true });
}
process.exit(codigo);
