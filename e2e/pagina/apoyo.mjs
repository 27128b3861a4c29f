// Shared helpers of the page tests: a loopback server for the page's files, Debian's chromium
// through playwright-core, and a fake native side (window.__HUB__) the test controls.
import http from "node:http";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { before, after } from "node:test";
import { chromium } from "playwright-core";

export const RAIZ = process.env.VANTREL_RAIZ || path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

const FUENTES = {
  "/fuentes/sora-latin.woff2": "node_modules/@fontsource-variable/sora/files/sora-latin-wght-normal.woff2",
  "/fuentes/sora-latin-ext.woff2": "node_modules/@fontsource-variable/sora/files/sora-latin-ext-wght-normal.woff2",
  "/fuentes/sacramento.woff2": "node_modules/@fontsource/sacramento/files/sacramento-latin-400-normal.woff2",
};

const TIPOS = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".webp": "image/webp",
  ".png": "image/png",
  ".woff2": "font/woff2",
};

// Serves src/ and the three fonts; `extras` maps further paths to files (artwork in tests).
export async function servir(extras = {}) {
  const servidor = http.createServer((req, res) => {
    const ruta = decodeURIComponent(new URL(req.url, "http://x").pathname);
    let archivo = FUENTES[ruta] ? path.join(RAIZ, FUENTES[ruta]) : extras[ruta];
    if (!archivo) {
      const nombre = ruta === "/" ? "/index.html" : ruta;
      if (nombre.includes("..")) {
        res.writeHead(404).end();
        return;
      }
      archivo = path.join(RAIZ, "src", nombre);
    }
    fs.readFile(archivo, (err, datos) => {
      if (err) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { "content-type": TIPOS[path.extname(archivo)] || "application/octet-stream" });
      res.end(datos);
    });
  });
  await new Promise((r) => servidor.listen(0, "127.0.0.1", r));
  const { port } = servidor.address();
  return { url: `http://127.0.0.1:${port}`, cerrar: () => new Promise((r) => servidor.close(r)) };
}

// One browser per test file (playwright gives it a fresh temporary profile); every case opens
// its own context, so locale, motion preference and storage never leak between cases.
export function lanzar() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// What the fake native side answers when a test says nothing else. Every answer is one of
// { valor }, { fallo: "text" } or { pendiente: true } (held until resolver/rechazar).
export const POR_DEFECTO = {
  donde_estoy: { valor: { en_su_sitio: true } },
  buscar_actualizacion: { valor: null },
  hay_sesion: { valor: false },
  plataforma: { valor: "linux" },
  fijar_idioma: { valor: null },
  sonar_intro: { valor: null },
  abrir_web: { valor: null },
  salir: { valor: null },
  instalados: { valor: [] },
  versiones: { valor: { lanzamientos: [] } },
};

// Runs in the page before its scripts. An answer keyed "cmd:first-argument" wins over "cmd".
function falsoHub(respuestas) {
  const prueba = {
    respuestas,
    llamadas: [],
    pendientes: [],
    oyentes: {},
    resolver(cmd, valor) {
      const i = prueba.pendientes.findIndex((p) => p.cmd === cmd);
      if (i < 0) throw new Error(`nada pendiente de ${cmd}`);
      prueba.pendientes.splice(i, 1)[0].resolver(valor);
    },
    rechazar(cmd, texto) {
      const i = prueba.pendientes.findIndex((p) => p.cmd === cmd);
      if (i < 0) throw new Error(`nada pendiente de ${cmd}`);
      prueba.pendientes.splice(i, 1)[0].rechazar(texto);
    },
    emitir(evento, carga) {
      for (const h of prueba.oyentes[evento] || []) h(carga);
    },
  };
  window.__prueba = prueba;
  window.__HUB__ = {
    invoke(cmd, args = {}) {
      prueba.llamadas.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      const primero = Object.values(args)[0];
      const r = prueba.respuestas[`${cmd}:${primero}`] || prueba.respuestas[cmd];
      if (!r) return Promise.reject(`orden desconocida: ${cmd}`);
      if (r.pendiente) return new Promise((resolver, rechazar) => prueba.pendientes.push({ cmd, resolver, rechazar }));
      if ("fallo" in r) return Promise.reject(r.fallo);
      return Promise.resolve(JSON.parse(JSON.stringify(r.valor ?? null)));
    },
    listen(evento, h) {
      (prueba.oyentes[evento] ||= []).push(h);
      return () => {
        prueba.oyentes[evento] = prueba.oyentes[evento].filter((x) => x !== h);
      };
    },
  };
}

// Opens the page in a fresh context with the given answers, locale and motion setting.
// The page's timers are frozen and advance only through `avanzar` (page.clock).
export async function abrir(navegador, sitio, opciones = {}) {
  const { respuestas = {}, idioma = "es-ES", movimiento = "no-preference", ancho = 980, alto = 680, antes } = opciones;
  const contexto = await navegador.newContext({
    locale: idioma,
    reducedMotion: movimiento,
    viewport: { width: ancho, height: alto },
  });
  const page = await contexto.newPage();
  await page.clock.install({ time: 1_000_000 });
  await page.clock.pauseAt(1_001_000);
  await page.addInitScript(falsoHub, { ...POR_DEFECTO, ...respuestas });
  if (antes) await antes(page);
  await page.goto(`${sitio.url}/index.html`, { waitUntil: "domcontentloaded" });
  const p = {
    page,
    cerrar: () => contexto.close(),
    avanzar: (ms) => page.clock.runFor(ms),
    llamadas: (cmd) => page.evaluate((c) => window.__prueba.llamadas.filter((l) => !c || l.cmd === c), cmd ?? null),
    responder: (cmd, respuesta) => page.evaluate(([c, r]) => (window.__prueba.respuestas[c] = r), [cmd, respuesta]),
    resolver: (cmd, valor = null) => p.esperar((c) => window.__prueba.pendientes.some((x) => x.cmd === c), cmd).then(() => page.evaluate(([c, v]) => window.__prueba.resolver(c, v), [cmd, valor])),
    rechazar: (cmd, texto) => p.esperar((c) => window.__prueba.pendientes.some((x) => x.cmd === c), cmd).then(() => page.evaluate(([c, t]) => window.__prueba.rechazar(c, t), [cmd, texto])),
    emitir: (evento, carga = null) => page.evaluate(([e, c]) => window.__prueba.emitir(e, c), [evento, carga]),
    // Polls from outside the page: the page's own timers are frozen, so nothing inside may wait.
    async esperar(fn, arg, limite = 5000) {
      const fin = Date.now() + limite;
      for (;;) {
        const v = await page.evaluate(fn, arg);
        if (v) return v;
        if (Date.now() > fin) throw new Error(`no llegó a cumplirse: ${fn}`);
        await new Promise((r) => setTimeout(r, 15));
      }
    },
    // Lets pending promise chains of the page settle without moving its clock.
    asentar: () => page.evaluate(() => new Promise((r) => queueMicrotask(() => Promise.resolve().then(r)))),
    visible: () => page.evaluate(() => [...document.querySelectorAll("[data-pantalla]")].filter((e) => !e.hidden).map((e) => e.dataset.pantalla).join(",")),
    texto: (sel) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, sel),
  };
  return p;
}

// Plays the intro through to the end: waits for the image to show, then runs the clock past the fade.
export async function pasarIntro(p) {
  await p.esperar(() => document.querySelector("[data-intro-img]")?.hasAttribute("data-lista") || !document.querySelector("[data-intro]")?.isConnected || document.querySelector("[data-intro]")?.hasAttribute("data-fuera"));
  await p.avanzar(3400);
  await p.esperar(() => document.querySelector("[data-intro]")?.hasAttribute("data-fuera") ?? true);
  await p.avanzar(600);
  await p.esperar(() => !document.querySelector("[data-intro]"));
}

// One page server and one chromium for a whole test file, each case on a fresh page:
// `const abrirPagina = banco();` then `await abrirPagina({ respuestas })`.
export function banco() {
  let sitio, navegador;
  before(async () => {
    sitio = await servir();
    navegador = await lanzar();
  });
  after(async () => {
    await navegador?.close();
    await sitio?.cerrar();
  });
  return (opciones) => abrir(navegador, sitio, opciones);
}
