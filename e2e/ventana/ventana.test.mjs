// The real window: embedded page, command round trips, navigation guard, size rules, the
// first frame, and closing while a task runs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { abrirHub, hogarNuevo, hasta, colores, navegadorPorDefecto, BIN } from "./apoyo.mjs";

let hub;
before(async () => {
  hub = await abrirHub();
});
after(async () => {
  await hub?.terminar();
});

test("the page comes from the embedded files with their types", async () => {
  assert.equal(await hub.url(), "app://hub/index.html");
  const tipos = await hub.ejecutar(`
    const rutas = ["/index.html", "/main.js", "/textos.js", "/licencia.js", "/styles.css",
      "/intro.webp", "/intro.png", "/fuentes/sora-latin.woff2", "/fuentes/sora-latin-ext.woff2",
      "/fuentes/sacramento.woff2", "/no-existe.js"];
    const fuera = {};
    for (const r of rutas) {
      try { const x = await fetch(r); fuera[r] = x.ok ? x.headers.get("content-type") : x.status; }
      catch (e) { fuera[r] = "error"; }
    }
    return fuera;`);
  assert.deepEqual(tipos, {
    "/index.html": "text/html",
    "/main.js": "text/javascript",
    "/textos.js": "text/javascript",
    "/licencia.js": "text/javascript",
    "/styles.css": "text/css",
    "/intro.webp": "image/webp",
    "/intro.png": "image/png",
    "/fuentes/sora-latin.woff2": "font/woff2",
    "/fuentes/sora-latin-ext.woff2": "font/woff2",
    "/fuentes/sacramento.woff2": "font/woff2",
    "/no-existe.js": "error",
  });
  // The module scripts ran (they import each other) and the page's font loaded.
  const estado = await hub.ejecutar(`
    await document.fonts.ready;
    await document.fonts.load("16px Sora");
    return { modulos: document.querySelectorAll('script[type="module"]').length,
             sora: [...document.fonts].some((f) => f.family.includes("Sora") && f.status === "loaded"),
             hub: typeof window.__HUB__.invoke };`);
  assert.ok(estado.modulos >= 1);
  assert.equal(estado.sora, true);
  assert.equal(estado.hub, "function");
});

test("commands round-trip with a value and with a failure", async () => {
  assert.deepEqual(await hub.invocar("plataforma"), { ok: "linux" });
  assert.deepEqual(await hub.invocar("donde_estoy"), { ok: { en_su_sitio: true } });
  assert.deepEqual(await hub.invocar("versiones", { orden: 1 }), {
    fallo: "command versiones missing required key producto",
  });
  assert.deepEqual(await hub.invocar("no_existe"), { fallo: "command no_existe not found" });
});

test("the view never leaves the app's origin", async () => {
  await hub.pedir("POST", "/timeouts", { pageLoad: 2000 });
  await assert.rejects(hub.pedir("POST", "/url", { url: "http://127.0.0.1:9/otra" })).catch(() => {});
  assert.equal(await hub.url(), "app://hub/index.html");
  await hub.ejecutar(`window.location.href = "http://127.0.0.1:9/"; await new Promise(r => setTimeout(r, 500));`).catch(() => {});
  assert.equal(await hub.url(), "app://hub/index.html");
  assert.equal(await hub.ejecutar(`return typeof window.__HUB__`), "object");
});

test("the window opens at 980 x 680 and stays at least 820 x 560", async () => {
  const r = await hub.rect();
  assert.deepEqual([r.width, r.height], [980, 680]);
  const pequena = await hub.fijarRect({ width: 400, height: 300 });
  assert.deepEqual([pequena.width, pequena.height], [820, 560]);
  const grande = await hub.fijarRect({ width: 1200, height: 800 });
  assert.deepEqual([grande.width, grande.height], [1200, 800]);
  await hub.fijarRect({ width: 980, height: 680 });
});

test("before the page paints, the window is all #08090A", async () => {
  const hogar = hogarNuevo();
  const proceso = spawn(join(BIN, "vantrel-hub"), [], {
    stdio: "ignore",
    env: { ...process.env, XDG_CONFIG_HOME: hogar.config },
  });
  try {
    const id = await hasta(() => {
      try {
        const ids = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(proceso.pid)])
          .toString().trim().split("\n").filter(Boolean);
        return ids.at(-1);
      } catch {
        return null;
      }
    }, 15000, "the window to map");
    const png = execFileSync("import", ["-window", id, "png:-"]);
    writeFileSync(join(hogar.raiz, "primer-cuadro.png"), png);
    assert.deepEqual(Object.keys(colores(png)), ["#08090A"]);
  } finally {
    proceso.kill("SIGKILL");
  }
});

test("closing the window while a task runs ends the process at once with status 0", async () => {
  // A sign-in is a task that waits for the browser for minutes: give it a browser that does
  // nothing, start it, and close the window.
  const hogar = hogarNuevo();
  const entorno = navegadorPorDefecto(hogar, "/bin/true");
  const otro = await abrirHub({ hogar, entorno });
  try {
    await otro.ejecutar(`window.__entrando = window.__HUB__.invoke("entrar").then(
      (v) => "answered " + v, (e) => "failed " + e); return null;`);
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await otro.ejecutar(`return await Promise.race([window.__entrando,
      new Promise((r) => setTimeout(() => r("pending"), 100))]);`), "pending");
    const inicio = Date.now();
    assert.equal(await otro.cerrarVentana(), 0);
    assert.ok(Date.now() - inicio < 5000);
  } finally {
    await otro.terminar();
  }
});

test("the page sees the desktop's language even where that locale is not generated", async () => {
  const casos = [
    [{ LANG: "es_ES.UTF-8", LANGUAGE: "", LC_ALL: "", LC_MESSAGES: "" }, "es-ES"],
    [{ LANG: "en_US.UTF-8", LANGUAGE: "es_CO:en", LC_ALL: "", LC_MESSAGES: "" }, "es-CO"],
  ];
  for (const [entorno, esperado] of casos) {
    const otro = await abrirHub({ entorno });
    try {
      assert.equal(await otro.ejecutar("return navigator.language"), esperado);
    } finally {
      await otro.terminar();
    }
  }
});
