// Sign-in journey in the real window: the door's button opens the default browser (headless
// chromium playing the user), the account page authorises, the library of that account shows;
// the session survives a restart of the hub; signing out leads back to the door.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync, chmodSync, existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import {
  abrirHub, hogarNuevo, arrancarServicios, navegadorPorDefecto, entornoDeIdioma, hasta, RAIZ,
} from "./apoyo.mjs";

let servicios;
const hubs = [];
before(async () => {
  servicios = await arrancarServicios();
});
after(async () => {
  for (const h of hubs) await h.terminar();
  await servicios?.parar();
});

test("sign in through the browser, stay signed in after a restart, sign out", async () => {
  const hogar = hogarNuevo();
  const registroNavegador = join(hogar.raiz, "navegador.log");
  const navegador = join(hogar.raiz, "navegador.sh");
  writeFileSync(
    navegador,
    `#!/bin/sh\nVANTREL_CUENTA=lucia@vantrel.test exec "${process.execPath}" ` +
      `"${join(RAIZ, "e2e/apoyo/autorizar.mjs")}" "$1" >>"${registroNavegador}" 2>&1\n`,
  );
  chmodSync(navegador, 0o755);
  const entorno = { ...navegadorPorDefecto(hogar, navegador), ...entornoDeIdioma("en") };

  let hub = await abrirHub({ hogar, entorno });
  hubs.push(hub);
  // An English desktop: the door speaks English until the account says otherwise.
  await hub.esperarTexto('[data-pantalla="puerta"] [data-entrar]', "Sign in", 20000);
  assert.equal(await hub.texto("[data-puerta-nota]"), "Your browser will open so you can confirm who you are.");
  await hub.esperarIntro();

  await hub.clic("[data-entrar]");
  // While the browser works the button waits and the note says where to look.
  assert.equal(await hub.texto("[data-entrar]"), "Waiting for the browser…");
  assert.equal(
    await hub.texto("[data-puerta-nota]"),
    "Confirm in the tab that just opened. If it did not open, close it and tap again.",
  );
  await hub
    .esperarTexto("[data-correo]", "lucia@vantrel.test", 60000)
    .catch((e) => {
      const visto = existsSync(registroNavegador) ? readFileSync(registroNavegador, "utf8") : "(nothing)";
      throw new Error(`${e.message}; browser said: ${visto}`);
    });
  await hub.esperarTexto("[data-fichas]", "Faro", 20000);
  const biblioteca = await hub.ejecutar(`return {
    titulo: document.querySelector(".biblioteca__titulo").textContent,
    nombres: [...document.querySelectorAll("[data-fichas] [data-nombre]")].map((e) => e.textContent),
    puerta: document.querySelector('[data-pantalla="puerta"]').hidden,
    lang: document.documentElement.lang };`);
  assert.deepEqual(biblioteca, { titulo: "Tu biblioteca", nombres: ["Eco", "Bruma", "Faro"], puerta: true, lang: "es" });
  // The browser got the hub's own page back from its listener (printed once it has shown it).
  await hasta(
    () => existsSync(registroNavegador) && /127\.0\.0\.1:\d+\//.test(readFileSync(registroNavegador, "utf8")),
    30000,
    "the browser to show the hub's answer page",
  );

  // Closing and reopening with the same home, the access token expired meanwhile: still signed
  // in, straight into the library, after one renewal.
  assert.equal(await hub.cerrarVentana(), 0);
  await hub.terminar();
  await servicios.control("POST", "/control/caducar");
  hub = await abrirHub({ hogar, entorno });
  hubs.push(hub);
  await hub.esperarTexto("[data-correo]", "lucia@vantrel.test", 30000);
  await hub.esperarTexto("[data-fichas]", "Faro", 20000);
  const registro = await servicios.control("GET", "/control/registro");
  assert.equal(registro.filter((r) => r.ruta === "/auth/refresh").length, 1);
  await hub.esperarIntro();

  // Signing out returns to the door, in the desktop's language again.
  await hub.clic("[data-salir]");
  await hub.esperarTexto('[data-pantalla="puerta"] [data-entrar]', "Sign in");
  assert.equal(await hub.ejecutar(`return document.documentElement.lang;`), "en");
  assert.equal(await hub.visible('[data-pantalla="biblioteca"]'), false);
  assert.deepEqual(await hub.invocar("hay_sesion"), { ok: false });
  assert.equal(existsSync(join(hogar.config, "Vantrel", "sesion.json")), false);

  // Signed out for good: a restart opens on the door.
  assert.equal(await hub.cerrarVentana(), 0);
  await hub.terminar();
  hub = await abrirHub({ hogar, entorno });
  hubs.push(hub);
  await hub.esperarTexto('[data-pantalla="puerta"] [data-entrar]', "Sign in", 20000);
  await hasta(async () => !(await hub.visible('[data-pantalla="biblioteca"]')), 2000, "no library");
});
