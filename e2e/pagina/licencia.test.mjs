// The agreement dialog in front of the first installation.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { banco, pasarIntro, RAIZ } from "./apoyo.mjs";

const { LICENCIA } = await import(pathToFileURL(path.join(RAIZ, "src/licencia.js")));

const abrirPagina = banco();

const cuenta = (idioma, licencia = false) => ({
  valor: {
    usuario: { correo: "ana@example.com", idioma },
    consentimientos: { licencia },
    licencias: [{ producto: "Murel", producto_id: "m" }],
  },
});

async function pagina(respuestas = {}, idioma = "es") {
  const p = await abrirPagina({
    respuestas: {
      hay_sesion: { valor: true },
      mi_cuenta: cuenta(idioma),
      "versiones:m": { valor: { lanzamientos: [{ id: "r1", version: "1.0.0", plataforma: "linux", bytes: 1 }] } },
      pedir_descarga: { pendiente: true },
      aceptar_licencia: { valor: { aceptada: true } },
      ...respuestas,
    },
  });
  await pasarIntro(p);
  return p;
}

const estado = (p) =>
  p.page.evaluate(() => {
    const d = document.querySelector("[data-licencia]");
    const caja = d.querySelector("[data-licencia-texto]");
    const error = d.querySelector("[data-licencia-error]");
    return {
      abierto: d.open,
      marcado: d.querySelector("[data-licencia-acepto]").checked,
      aceptar: !d.querySelector("[data-licencia-aceptar]").disabled,
      error: error.hidden ? null : error.textContent,
      arriba: caja.scrollTop === 0,
      titulo: caja.firstElementChild?.textContent,
    };
  });
const pedidas = (p) => p.llamadas("pedir_descarga").then((l) => l.length);

test("the agreement text: same tag sequence in both languages, plain blocks", () => {
  const etiquetas = (a) => a.bloques.map(([t]) => t).join("");
  assert.equal(etiquetas(LICENCIA.es), etiquetas(LICENCIA.en));
  for (const a of [LICENCIA.es, LICENCIA.en]) {
    assert.ok(a.titulo && a.fecha);
    const titulos = a.bloques.filter(([t]) => t === "h").map(([, x]) => x);
    titulos.forEach((x, i) => assert.ok(x.startsWith(`${i + 1}. `), x));
    for (const [t, x] of a.bloques) {
      assert.ok(t === "h" || t === "p");
      assert.ok(!/[<>\n]/.test(x), x);
    }
    assert.ok(a.bloques.some(([, x]) => x.startsWith("• ")));
  }
  assert.match(LICENCIA.version, /^\d{4}-\d{2}-\d{2}$/);
});

test("the dialog gates the install: toggle, web page, cancel leaves the card as it was", async () => {
  const p = await pagina();
  const tarjeta = () => p.page.evaluate(() => document.querySelector(".producto").outerHTML);
  const antes = await tarjeta();
  await p.page.click("[data-accion]");
  assert.deepEqual(await estado(p), { abierto: true, marcado: false, aceptar: false, error: null, arriba: true, titulo: LICENCIA.es.titulo });
  const texto = await p.page.evaluate(() => {
    const c = document.querySelector("[data-licencia-texto]");
    return { hijos: c.children.length, fecha: c.querySelector(".licencia__fecha")?.textContent, h3: c.querySelectorAll("h3").length };
  });
  const secciones = LICENCIA.es.bloques.filter(([t]) => t === "h").length;
  assert.deepEqual(texto, { hijos: LICENCIA.es.bloques.length + 2, fecha: LICENCIA.es.fecha, h3: secciones + 1 });

  // Clicking the sentence ticks the box; the button follows the box each time.
  await p.page.click(".licencia__acepto span");
  assert.equal((await estado(p)).aceptar, true);
  await p.page.click("[data-licencia-acepto]");
  assert.equal((await estado(p)).aceptar, false);

  await p.page.click("[data-licencia-web]");
  assert.deepEqual((await p.llamadas("abrir_web")).at(-1).args, { ruta: "/es/terms/" });
  assert.equal((await estado(p)).abierto, true);

  await p.page.click("[data-licencia-cancelar]");
  assert.equal((await estado(p)).abierto, false);
  assert.equal(await tarjeta(), antes);
  assert.equal(await pedidas(p), 0);

  // Reopened after a scroll, a tick and Escape: back to the top, unticked, no error.
  await p.page.click("[data-accion]");
  await p.page.evaluate(() => (document.querySelector("[data-licencia-texto]").scrollTop = 400));
  await p.page.click("[data-licencia-acepto]");
  await p.page.keyboard.press("Escape");
  assert.equal((await estado(p)).abierto, false);
  assert.equal(await tarjeta(), antes);
  await p.page.click("[data-accion]");
  assert.deepEqual(await estado(p), { abierto: true, marcado: false, aceptar: false, error: null, arriba: true, titulo: LICENCIA.es.titulo });

  // After three openings one acceptance sends one request and goes straight to the download.
  await p.page.click("[data-licencia-acepto]");
  await p.page.click("[data-licencia-aceptar]");
  await p.esperar(() => !document.querySelector("[data-licencia]").open);
  assert.deepEqual((await p.llamadas("aceptar_licencia")).map((l) => l.args), [{ idioma: "es" }]);
  await p.esperar(() => document.querySelector("[data-accion]").textContent === "Descargando…");
  assert.equal(await pedidas(p), 1);
  await p.cerrar();
});

test("a failed save keeps the dialog open with its own message", async () => {
  const p = await pagina({ aceptar_licencia: { fallo: "no se pudo conectar: timeout" } });
  await p.page.click("[data-accion]");
  await p.page.click("[data-licencia-acepto]");
  await p.page.click("[data-licencia-aceptar]");
  await p.esperar(() => !document.querySelector("[data-licencia-error]").hidden);
  assert.deepEqual(await estado(p), {
    abierto: true,
    marcado: true,
    aceptar: true,
    error: "No se pudo guardar la aceptación. Comprueba la conexión y vuelve a intentarlo.",
    arriba: true,
    titulo: LICENCIA.es.titulo,
  });
  assert.equal(await pedidas(p), 0);
  await p.responder("aceptar_licencia", { valor: { ok: true } });
  await p.page.click("[data-licencia-aceptar]");
  await p.esperar(() => !document.querySelector("[data-licencia]").open);
  await p.esperar(() => window.__prueba.llamadas.some((l) => l.cmd === "pedir_descarga"));
  await p.cerrar();
});

test("cancelling while saving installs nothing, but a late success counts", async () => {
  const p = await pagina({ aceptar_licencia: { pendiente: true } });
  await p.page.click("[data-accion]");
  await p.page.click("[data-licencia-acepto]");
  await p.page.click("[data-licencia-aceptar]");
  assert.equal((await estado(p)).aceptar, false);
  await p.page.click("[data-licencia-cancelar]");
  assert.equal((await estado(p)).abierto, false);
  await p.resolver("aceptar_licencia", {});
  await p.asentar();
  assert.equal(await pedidas(p), 0);
  assert.equal(await p.texto("[data-accion]"), "Instalar");
  await p.page.click("[data-accion]");
  await p.esperar(() => window.__prueba.llamadas.some((l) => l.cmd === "pedir_descarga"));
  assert.equal((await estado(p)).abierto, false);
  await p.cerrar();
});

test("the dialog speaks the account's language and follows it when it changes", async () => {
  const p = await pagina({}, "en");
  await p.page.click("[data-accion]");
  assert.equal((await estado(p)).titulo, LICENCIA.en.titulo);
  assert.equal(await p.texto("[data-licencia-aceptar]"), "Accept and install");
  await p.page.click("[data-licencia-web]");
  assert.deepEqual((await p.llamadas("abrir_web")).at(-1).args, { ruta: "/terms/" });
  await p.page.click("[data-licencia-cancelar]");

  // Signed out and in again with a Spanish account.
  await p.page.click("[data-salir]");
  await p.responder("mi_cuenta", cuenta("es"));
  await p.responder("entrar", { valor: "dentro" });
  await p.page.click("[data-entrar]");
  await p.esperar(() => !document.querySelector('[data-pantalla="biblioteca"]').hidden && document.documentElement.lang === "es");
  await p.page.click("[data-accion]");
  assert.equal((await estado(p)).titulo, LICENCIA.es.titulo);
  await p.page.click("[data-licencia-acepto]");
  await p.page.click("[data-licencia-aceptar]");
  await p.esperar(() => !document.querySelector("[data-licencia]").open);
  assert.deepEqual((await p.llamadas("aceptar_licencia")).map((l) => l.args), [{ idioma: "es" }]);
  await p.cerrar();
});

test("an account whose acceptance no longer counts gets the dialog again", async () => {
  const p = await pagina({ pedir_descarga: { valor: { url: "u", sha256: "s", bytes: 1 } }, instalar: { valor: { instalados: [], omitidos: [] } }, mi_cuenta: cuenta("es", true) });
  await p.page.click("[data-accion]");
  await p.esperar(() => document.querySelector("[data-accion]").textContent === "Listo");
  assert.equal((await estado(p)).abierto, false);
  // The terms changed meanwhile: the reload reports them as not accepted.
  await p.responder("mi_cuenta", cuenta("es", false));
  await p.avanzar(1200);
  await p.esperar(() => document.querySelector("[data-accion]")?.textContent === "Instalar");
  await p.page.click("[data-accion]");
  assert.equal((await estado(p)).abierto, true);
  await p.cerrar();
});
