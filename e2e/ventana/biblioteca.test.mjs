// Library journey in the real window against the real services: the cards of a Spanish account,
// the agreement before the first install, a real install into the test build's plug-in folders
// and its uninstall; an English account without products shows the empty state.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync, chmodSync, existsSync } from "node:fs";
import { join } from "node:path";
import {
  abrirHub, hogarNuevo, arrancarServicios, sesionDirecta, sandboxVacio, entornoDeIdioma, hasta,
  navegadorPorDefecto,
} from "./apoyo.mjs";

const CAPTURAS = "/tmp/vantrel-journeys";
let servicios;
const hubs = [];
before(async () => {
  servicios = await arrancarServicios();
  mkdirSync(CAPTURAS, { recursive: true });
});
after(async () => {
  for (const h of hubs) await h.terminar();
  await servicios?.parar();
});

// Everything the user can read on one card.
const LEER_FICHAS = `return [...document.querySelectorAll("[data-fichas] > .producto")].map((f) => ({
  nombre: f.querySelector("[data-nombre]").textContent,
  version: f.querySelector("[data-version]").textContent,
  accion: f.querySelector("[data-accion]").textContent,
  accionActiva: !f.querySelector("[data-accion]").disabled,
  quitar: f.querySelector("[data-quitar]").hidden ? null : f.querySelector("[data-quitar]").textContent,
  pastillas: [...f.querySelectorAll("[data-formatos] .formato")].map((p) =>
    p.textContent + (p.classList.contains("es-viejo") ? " viejo" : p.classList.contains("es-puesto") ? " puesto" : "")),
  aviso: f.querySelector("[data-aviso]").hidden ? null : f.querySelector("[data-aviso]").textContent,
}));`;

const contenido = (carpeta) => readdirSync(carpeta).sort();

// A default browser that only notes the addresses it is asked to open.
function navegadorQueAnota(hogar) {
  const anotadas = join(hogar.raiz, "abiertas.txt");
  const programa = join(hogar.raiz, "anotar.sh");
  writeFileSync(programa, `#!/bin/sh\necho "$1" >>"${anotadas}"\n`);
  chmodSync(programa, 0o755);
  const entorno = navegadorPorDefecto(hogar, programa);
  const abiertas = () => (existsSync(anotadas) ? readFileSync(anotadas, "utf8").split("\n").filter(Boolean) : []);
  return { entorno, abiertas };
}

test("a Spanish account installs and uninstalls a product; an English one has none", async () => {
  const carpetas = sandboxVacio();
  const hogar = hogarNuevo();
  const par = await sesionDirecta(servicios, hogar, "lucia@vantrel.test");
  const navegador = navegadorQueAnota(hogar);
  const hub = await abrirHub({ hogar, entorno: { ...entornoDeIdioma("en"), ...navegador.entorno } });
  hubs.push(hub);

  // The account's language wins over the system's: the library is in Spanish.
  await hub.esperarTexto("[data-correo]", "lucia@vantrel.test", 30000);
  await hub.esperarTexto("[data-fichas]", "Faro", 20000);
  await hub.esperarIntro();
  assert.equal(await hub.texto(".biblioteca__titulo"), "Tu biblioteca");
  assert.equal(await hub.texto("[data-salir]"), "Cerrar sesión");
  assert.equal(await hub.visible("[data-vacio]"), false);
  const fichas = await hub.ejecutar(LEER_FICHAS);
  const sinPoner = ["VST3", "CLAP", "Audio Unit"].sort();
  assert.deepEqual(fichas.map((f) => f.nombre), ["Eco", "Bruma", "Faro"]);
  const [eco, bruma, faro] = fichas;
  assert.match(eco.version, /^Versión 1\.3\.0 · \d+ MB$/);
  assert.deepEqual([eco.accion, eco.accionActiva, eco.quitar, eco.aviso], ["Instalar", true, null, null]);
  assert.deepEqual(eco.pastillas.slice().sort(), sinPoner);
  // Bruma has no Linux release: nothing to install here.
  assert.deepEqual(bruma, {
    nombre: "Bruma", version: "todavía no hay versión publicada", accion: "Instalar",
    accionActiva: false, quitar: null, pastillas: [], aviso: null,
  });
  assert.match(faro.version, /^Versión 0\.9\.0 · \d+ MB$/);
  assert.equal(faro.accionActiva, true);

  // Each card's artwork is the product's picture from the services.
  const artes = await hub.ejecutar(`
    const fuera = [];
    for (const img of document.querySelectorAll("[data-fichas] [data-imagen]")) {
      img.scrollIntoView();
      const limite = Date.now() + 10000;
      while (!(img.complete && img.naturalWidth) && Date.now() < limite) await new Promise((r) => setTimeout(r, 50));
      fuera.push([new URL(img.src).pathname, img.alt, img.naturalWidth, img.naturalHeight]);
    }
    document.querySelector('[data-pantalla="biblioteca"]').scrollIntoView();
    window.scrollTo(0, 0);
    return fuera;`);
  assert.deepEqual(artes, [
    ["/imagenes/eco.png", "Eco", 800, 360],
    ["/imagenes/bruma.png", "Bruma", 800, 360],
    ["/imagenes/faro.png", "Faro", 800, 360],
  ]);

  for (const [ancho, alto] of [[980, 680], [820, 560]]) {
    const r = await hub.fijarRect({ width: ancho, height: alto });
    assert.deepEqual([r.width, r.height], [ancho, alto]);
    await new Promise((ok) => setTimeout(ok, 300)); // one layout and paint at the new size
    await hub.captura(join(CAPTURAS, `biblioteca-${ancho}x${alto}.png`));
  }
  await hub.fijarRect({ width: 980, height: 680 });

  // A shortcut opens the site's page in the account's language in the browser.
  await hub.clic('.atajo[data-ir="support"]');
  await hasta(() => navegador.abiertas().length, 10000, "the browser to be asked");
  assert.deepEqual(navegador.abiertas(), [`${servicios.base}/es/support/`]);
  assert.equal(await hub.url(), "app://hub/index.html");

  const ECO = "[data-fichas] > .producto:nth-child(1)";
  // First install: the agreement comes first. Backing out leaves everything as it was.
  await hub.clic(`${ECO} [data-accion]`);
  await hasta(() => hub.ejecutar(`return document.querySelector("[data-licencia]").open;`), 5000, "the agreement");
  assert.deepEqual(
    await hub.ejecutar(`return { titulo: document.querySelector("[data-licencia] h2").textContent,
      marcada: document.querySelector("[data-licencia-acepto]").checked,
      aceptarActivo: !document.querySelector("[data-licencia-aceptar]").disabled,
      texto: document.querySelector("[data-licencia-texto]").textContent.length > 200 };`),
    { titulo: "Antes de instalar", marcada: false, aceptarActivo: false, texto: true },
  );
  await hub.clic("[data-licencia-cancelar]");
  await hasta(() => hub.ejecutar(`return !document.querySelector("[data-licencia]").open;`), 5000, "the agreement to close");
  assert.deepEqual((await hub.ejecutar(LEER_FICHAS))[0], eco);
  assert.deepEqual([contenido(carpetas.vst3), contenido(carpetas.clap)], [[], []]);
  let registro = await servicios.control("GET", "/control/registro");
  assert.equal(registro.some((r) => r.ruta.includes("/descarga") || r.ruta === "/me/licencia"), false);

  // Second try: tick, accept. The package's download breaks off halfway: the card says so and
  // offers another try, and nothing reaches the plug-in folders.
  const billete = await (await fetch(servicios.base + "/lanzamientos/eco-1.3.0-linux/descarga", {
    method: "POST", headers: { authorization: `Bearer ${par.acceso}` } })).json();
  await servicios.control("POST", "/control/fallo", { ruta: new URL(billete.url).pathname, veces: 1, cortar: true });
  await hub.clic(`${ECO} [data-accion]`);
  await hasta(() => hub.ejecutar(`return document.querySelector("[data-licencia]").open;`), 5000, "the agreement");
  await hub.clic("[data-licencia-acepto]");
  assert.equal(await hub.ejecutar(`return document.querySelector("[data-licencia-aceptar]").disabled;`), false);
  await hub.clic("[data-licencia-aceptar]");
  await hub.esperarTexto(`${ECO} [data-accion]`, "Reintentar", 30000);
  const cortada = (await hub.ejecutar(LEER_FICHAS))[0];
  assert.equal(cortada.accionActiva, true);
  assert.match(cortada.aviso, /^se cortó la descarga: /);
  assert.equal(await hub.ejecutar(`return document.querySelector(arguments[0] + " [data-aviso]").className;`, ECO),
    "producto__aviso");
  assert.equal(await hub.visible(`${ECO} [data-progreso]`), false);
  assert.deepEqual([contenido(carpetas.vst3), contenido(carpetas.clap)], [[], []]);

  // The retry installs, without asking for the agreement again; the button tells each stage.
  await hub.ejecutar(`
    const b = document.querySelector(arguments[0] + " [data-accion]");
    const barra = document.querySelector(arguments[0] + " [data-progreso]");
    window.__etapas = [b.textContent];
    window.__barraVista = false;
    new MutationObserver(() => {
      if (window.__etapas.at(-1) !== b.textContent) window.__etapas.push(b.textContent);
      if (!barra.hidden) window.__barraVista = true;
    }).observe(b.closest(".producto"), { childList: true, characterData: true, subtree: true, attributes: true });`, ECO);
  await hub.clic(`${ECO} [data-accion]`);
  assert.equal(await hub.ejecutar(`return document.querySelector("[data-licencia]").open;`), false);
  await hub.esperarTexto(`${ECO} [data-version]`, "Versión 1.3.0, al día", 60000);
  // The recorder outlives the card the reload replaced.
  assert.deepEqual(await hub.ejecutar(`return [window.__etapas, window.__barraVista];`), [
    ["Reintentar", "Descargando…", "Instalando…", "Otorgar permisos…", "Listo"],
    true,
  ]);
  const puesta = (await hub.ejecutar(LEER_FICHAS))[0];
  assert.deepEqual(puesta, {
    nombre: "Eco", version: "Versión 1.3.0, al día", accion: "Reinstalar", accionActiva: true,
    quitar: "Desinstalar", pastillas: ["Audio Unit", "VST3 puesto", "CLAP puesto"], aviso: null,
  });
  assert.equal(await hub.ejecutar(`return document.querySelector(arguments[0] + " [data-accion]").className;`, ECO),
    "btn btn--ghost");
  // Exactly the two bundles, under their own names, nothing staged left behind.
  assert.deepEqual([contenido(carpetas.vst3), contenido(carpetas.clap)], [["Eco.vst3"], ["Eco.clap"]]);
  const info = JSON.parse(readFileSync(join(carpetas.vst3, "Eco.vst3/Contents/Resources/moduleinfo.json"), "utf8"));
  assert.equal(info.Version, "1.3.0");
  // The acceptance reached the account, in the page's language.
  const yo = await (await fetch(servicios.base + "/me", { headers: { authorization: `Bearer ${par.acceso}` } })).json();
  assert.equal(yo.consentimientos.licencia, true);
  registro = await servicios.control("GET", "/control/registro");
  const aceptacion = registro.filter((r) => r.ruta === "/me/licencia");
  assert.equal(aceptacion.length, 1);
  assert.deepEqual(JSON.parse(aceptacion[0].cuerpo), { idioma: "es" });
  await hub.captura(join(CAPTURAS, "biblioteca-instalado.png"));

  // Uninstall, with the access token expired meanwhile: the reload after it renews the session
  // once and stores the new pair. The first click asks, the second removes.
  await servicios.control("POST", "/control/caducar");
  await hub.clic(`${ECO} [data-quitar]`);
  assert.equal(await hub.texto(`${ECO} [data-quitar]`), "Sí, desinstalar");
  assert.deepEqual(
    await hub.ejecutar(`const a = document.querySelector(arguments[0] + " [data-aviso]");
      return [a.hidden, a.textContent, a.classList.contains("producto__aviso--nota")];`, ECO),
    [false, "Los presets y los ajustes se quedan en su sitio.", true],
  );
  assert.deepEqual([contenido(carpetas.vst3), contenido(carpetas.clap)], [["Eco.vst3"], ["Eco.clap"]]);
  await hub.clic(`${ECO} [data-quitar]`);
  await hub.esperarTexto(`${ECO} [data-accion]`, "Instalar", 30000);
  const quitada = (await hub.ejecutar(LEER_FICHAS))[0];
  assert.deepEqual(quitada, eco);
  assert.deepEqual([contenido(carpetas.vst3), contenido(carpetas.clap)], [[], []]);
  registro = await servicios.control("GET", "/control/registro");
  assert.equal(registro.filter((r) => r.ruta === "/auth/refresh").length, 1);
  const guardada = readFileSync(join(hogar.config, "Vantrel", "sesion.json"), "latin1");
  assert.equal(guardada.includes(par.acceso) || guardada.includes(par.renueva), false);

  // An English account without products: the empty state, in the account's language.
  const hogarSam = hogarNuevo();
  await sesionDirecta(servicios, hogarSam, "sam@vantrel.test");
  const navegadorSam = navegadorQueAnota(hogarSam);
  const otro = await abrirHub({ hogar: hogarSam, entorno: { ...entornoDeIdioma("es"), ...navegadorSam.entorno } });
  hubs.push(otro);
  await otro.esperarTexto("[data-correo]", "sam@vantrel.test", 30000);
  await otro.esperarTexto("[data-vacio]", "Nothing here yet. Start a trial at vantrel.audio.", 20000);
  await otro.esperarIntro();
  assert.equal(await otro.texto(".biblioteca__titulo"), "Your library");
  assert.deepEqual(await otro.ejecutar(LEER_FICHAS), []);
  await otro.captura(join(CAPTURAS, "biblioteca-vacia.png"));
  await otro.clic("[data-vacio] [data-web]");
  await hasta(() => navegadorSam.abiertas().length, 10000, "the browser to be asked");
  assert.deepEqual(navegadorSam.abiertas(), [`${servicios.base}/`]);
});
