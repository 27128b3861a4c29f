// Start-up, intro, languages and the door.
import { test } from "node:test";
import assert from "node:assert/strict";
import { banco, pasarIntro } from "./apoyo.mjs";

const abrirPagina = banco();

const cuenta = (idioma, licencias = []) => ({
  valor: { usuario: { correo: "ana@example.com", idioma }, consentimientos: { licencia: true }, licencias },
});

const revelada = (p) => p.esperar(() => document.querySelector("[data-intro-img]")?.hasAttribute("data-lista"));
const fuera = (p) => p.page.evaluate(() => {
  const capa = document.querySelector("[data-intro]");
  return !capa ? "quitada" : capa.hasAttribute("data-fuera") ? "fundiendo" : "cubre";
});

test("start-up decides the first screen and asks only what it needs", async () => {
  const casos = [
    {
      nombre: "not in its place",
      respuestas: { donde_estoy: { valor: { en_su_sitio: false } } },
      pantalla: "instalar",
      nunca: ["buscar_actualizacion", "hay_sesion"],
    },
    {
      nombre: "update offered",
      respuestas: { buscar_actualizacion: { valor: { version: "2.0.0", notas: "" } }, hay_sesion: { valor: true } },
      pantalla: "actualizar",
      nunca: ["hay_sesion", "mi_cuenta"],
    },
    { nombre: "session", respuestas: { hay_sesion: { valor: true }, mi_cuenta: cuenta("es") }, pantalla: "biblioteca", nunca: [] },
    { nombre: "no session", respuestas: {}, pantalla: "puerta", nunca: ["mi_cuenta"] },
    {
      nombre: "location and update check fail",
      respuestas: { donde_estoy: { fallo: "x" }, buscar_actualizacion: { fallo: "sin red" } },
      pantalla: "puerta",
      nunca: ["mi_cuenta"],
    },
    { nombre: "session whose account cannot be read", respuestas: { hay_sesion: { valor: true }, mi_cuenta: { fallo: "la sesión caducó" } }, pantalla: "puerta", nunca: [] },
    { nombre: "session question fails", respuestas: { hay_sesion: { fallo: "roto" } }, pantalla: "puerta", nunca: ["mi_cuenta"] },
  ];
  for (const caso of casos) {
    const p = await abrirPagina({ respuestas: caso.respuestas });
    await pasarIntro(p);
    assert.equal(await p.visible(), caso.pantalla, caso.nombre);
    const pedidas = (await p.llamadas()).map((l) => l.cmd);
    for (const cmd of caso.nunca) assert.ok(!pedidas.includes(cmd), `${caso.nombre}: ${cmd} asked`);
    await p.cerrar();
  }
});

test("intro: reveal, call, wing-beat at 1250 ms, fade at 2300 ms, gone 600 ms later", async () => {
  const p = await abrirPagina();
  await revelada(p);
  assert.equal((await p.llamadas("sonar_intro")).length, 1);
  // Nothing is drawn during the wing-beat.
  await p.avanzar(1249);
  assert.equal(await p.visible(), "");
  await p.avanzar(1);
  await p.esperar(() => !document.querySelector('[data-pantalla="puerta"]').hidden);
  await p.avanzar(1049);
  assert.equal(await fuera(p), "cubre");
  await p.avanzar(1);
  await p.esperar(() => document.querySelector("[data-intro]")?.hasAttribute("data-fuera"));
  await p.avanzar(599);
  assert.equal(await fuera(p), "fundiendo");
  await p.avanzar(1);
  assert.equal(await fuera(p), "quitada");
  await p.cerrar();
});

test("intro waits for a slow update check, but at most 12000 ms after closing", async () => {
  const p = await abrirPagina({ respuestas: { buscar_actualizacion: { pendiente: true } } });
  await revelada(p);
  await p.avanzar(2300 + 11999);
  assert.equal(await fuera(p), "cubre");
  await p.avanzar(1);
  await p.esperar(() => document.querySelector("[data-intro]")?.hasAttribute("data-fuera"));
  await p.cerrar();

  // An answer after 5 s lets it go at once.
  const q = await abrirPagina({ respuestas: { buscar_actualizacion: { pendiente: true } } });
  await revelada(q);
  await q.avanzar(5000);
  assert.equal(await fuera(q), "cubre");
  await q.resolver("buscar_actualizacion", { version: "2.0.0", notas: "" });
  await q.esperar(() => document.querySelector("[data-intro]")?.hasAttribute("data-fuera"));
  assert.equal(await q.visible(), "actualizar");
  await q.cerrar();
});

test("an image that never arrives is closed by the 3400 ms fallback", async () => {
  const p = await abrirPagina({ antes: (page) => page.route("**/intro.webp", () => {}) });
  await p.avanzar(3399);
  assert.equal(await p.visible(), "");
  await p.avanzar(1);
  await p.esperar(() => document.querySelector("[data-intro]")?.hasAttribute("data-fuera"));
  assert.equal(await p.visible(), "puerta");
  assert.equal((await p.llamadas("sonar_intro")).length, 0);
  await p.cerrar();
});

test("an undecodable image closes the intro at once, without the call", async () => {
  const p = await abrirPagina({
    antes: (page) => page.route("**/intro.webp", (r) => r.fulfill({ contentType: "image/webp", body: Buffer.from("no es una imagen") })),
  });
  await p.esperar(() => document.querySelector("[data-intro]")?.hasAttribute("data-fuera"));
  assert.equal(await p.visible(), "puerta");
  assert.equal((await p.llamadas("sonar_intro")).length, 0);
  await p.cerrar();
});

test("a click or a key during the wing-beat lands the bird and lets the overlay go", async () => {
  for (const gesto of ["click", "tecla"]) {
    const p = await abrirPagina();
    await revelada(p);
    await p.avanzar(100);
    if (gesto === "click") await p.page.click("[data-intro]");
    else await p.page.keyboard.press("Space");
    await p.esperar(() => document.querySelector("[data-intro]")?.hasAttribute("data-fuera"));
    assert.equal(await p.visible(), "puerta", gesto);
    await p.avanzar(600);
    assert.equal(await fuera(p), "quitada", gesto);
    await p.cerrar();
  }
});

test("reduced motion: still logo, no call, closing 1600 ms after start", async () => {
  const p = await abrirPagina({ movimiento: "reduce" });
  await p.esperar(() => document.querySelector("[data-intro-img]")?.hasAttribute("data-lista"));
  assert.match(await p.page.getAttribute("[data-intro-img]", "src"), /\/intro\.png$/);
  await p.esperar(() => !document.querySelector('[data-pantalla="puerta"]').hidden);
  await p.avanzar(1599);
  assert.equal(await fuera(p), "cubre");
  await p.avanzar(1);
  await p.esperar(() => document.querySelector("[data-intro]")?.hasAttribute("data-fuera"));
  assert.equal((await p.llamadas("sonar_intro")).length, 0);
  await p.cerrar();
});

test("the translate pass follows the system, then the account, then the system again", async () => {
  const p = await abrirPagina({
    idioma: "en-US",
    respuestas: { hay_sesion: { valor: true }, mi_cuenta: cuenta("es") },
  });
  // Before the account: English everywhere, including the native side.
  assert.equal(await p.page.getAttribute("html", "lang"), "en");
  assert.equal(await p.texto("[data-entrar]"), "Sign in");
  assert.deepEqual((await p.llamadas("fijar_idioma"))[0].args, { idioma: "en" });
  await pasarIntro(p);
  assert.equal(await p.visible(), "biblioteca");
  assert.equal(await p.page.getAttribute("html", "lang"), "es");
  assert.equal(await p.texto(".biblioteca__titulo"), "Tu biblioteca");
  assert.equal(await p.texto("[data-correo]"), "ana@example.com");
  assert.deepEqual((await p.llamadas("fijar_idioma")).at(-1).args, { idioma: "es" });

  // A failed sign-out changes nothing.
  await p.responder("salir", { fallo: "no" });
  await p.page.click("[data-salir]");
  await p.asentar();
  assert.equal(await p.visible(), "biblioteca");

  await p.responder("salir", { valor: null });
  await p.page.click("[data-salir]");
  await p.esperar(() => !document.querySelector('[data-pantalla="puerta"]').hidden);
  assert.equal(await p.page.getAttribute("html", "lang"), "en");
  assert.equal(await p.texto("[data-entrar]"), "Sign in");
  assert.equal(await p.texto("[data-puerta-nota]"), "Your browser will open so you can confirm who you are.");
  assert.deepEqual((await p.llamadas("fijar_idioma")).at(-1).args, { idioma: "en" });
  await p.cerrar();
});

test("account languages other than exactly es give English", async () => {
  for (const idioma of ["en", undefined, "es-ES"]) {
    const p = await abrirPagina({ respuestas: { hay_sesion: { valor: true }, mi_cuenta: cuenta(idioma) } });
    await pasarIntro(p);
    assert.equal(await p.texto(".biblioteca__titulo"), "Your library", String(idioma));
    await p.cerrar();
  }
});

test("sign-in on the door: waiting, success, failure, unreadable account", async () => {
  const p = await abrirPagina({ respuestas: { entrar: { pendiente: true }, mi_cuenta: cuenta("es") } });
  await pasarIntro(p);
  await p.page.click("[data-entrar]");
  assert.equal(await p.texto("[data-entrar]"), "Esperando al navegador…");
  assert.ok(await p.page.isDisabled("[data-entrar]"));
  assert.equal(await p.texto("[data-puerta-nota]"), "Confirma en la pestaña que se acaba de abrir. Si no se abrió, ciérrala y vuelve a pulsar.");

  // The native time-out text is shown as it came.
  await p.rechazar("entrar", "Se agotó el tiempo. Vuelve a pulsar Entrar.");
  await p.esperar(() => !document.querySelector("[data-entrar]").disabled);
  assert.equal(await p.texto("[data-entrar]"), "Entrar");
  assert.equal(await p.texto("[data-puerta-nota]"), "Se agotó el tiempo. Vuelve a pulsar Entrar.");
  assert.equal(await p.visible(), "puerta");

  // Signed in, but the account cannot be read: the door stays with the waiting note.
  await p.responder("mi_cuenta", { fallo: "la sesión caducó" });
  await p.page.click("[data-entrar]");
  await p.resolver("entrar", "dentro");
  await p.esperar(() => !document.querySelector("[data-entrar]").disabled);
  assert.equal(await p.visible(), "puerta");
  assert.equal(await p.texto("[data-entrar]"), "Entrar");
  assert.match(await p.texto("[data-puerta-nota]"), /^Confirma en la pestaña/);

  await p.responder("mi_cuenta", cuenta("en"));
  await p.page.click("[data-entrar]");
  await p.resolver("entrar", "dentro");
  await p.esperar(() => !document.querySelector('[data-pantalla="biblioteca"]').hidden);
  assert.equal(await p.texto(".biblioteca__titulo"), "Your library");
  assert.equal(await p.page.isDisabled("[data-entrar]"), false);
  await p.cerrar();
});
