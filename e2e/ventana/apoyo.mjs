// Drives the real hub window under Xvfb through WebKitWebDriver (W3C WebDriver over plain HTTP),
// next to a real vantrel-servicios on the port the test build is configured for.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, writeFileSync, chmodSync, mkdirSync, rmSync } from "node:fs";
import { createServer, connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as esperar } from "node:timers/promises";

export const RAIZ = process.env.VANTREL_RAIZ;
export const BIN = process.env.VANTREL_BIN;
export const PUERTO_SERVICIOS = 8787; // the test build's API and web base

export async function puertoLibre() {
  return new Promise((ok, mal) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
    s.on("error", mal);
  });
}

// Waits until `condicion()` answers something truthy, or fails after `ms`.
export async function hasta(condicion, ms = 10000, que = "condition") {
  const limite = Date.now() + ms;
  for (;;) {
    const v = await condicion();
    if (v) return v;
    if (Date.now() > limite) throw new Error(`timed out waiting for ${que}`);
    await esperar(50);
  }
}

// Whether something accepts connections on 127.0.0.1:`puerto`.
function atiende(puerto) {
  return new Promise((ok) => {
    const s = connect({ host: "127.0.0.1", port: puerto });
    s.once("connect", () => {
      s.destroy();
      ok(true);
    });
    s.once("error", () => ok(false));
  });
}

// Starts vantrel-servicios on `puerto`; resolves once it prints its listening line.
// The services can share a port with another instance (the kernel then splits the connections
// between them, and the hub sees two different servers), so a fixed port is first waited for
// until no other run of these journeys holds it.
export async function arrancarServicios(args = [], puerto = PUERTO_SERVICIOS) {
  if (puerto !== 0 && (await atiende(puerto))) {
    console.error(`port ${puerto} is in use by another run; waiting for it`);
    await hasta(async () => !(await atiende(puerto)), 600000, `port ${puerto} to be free`);
  }
  const proceso = spawn(join(BIN, "vantrel-servicios"), ["--puerto", String(puerto), ...args], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const base = await new Promise((ok, mal) => {
    let visto = "";
    proceso.stdout.on("data", (d) => {
      visto += d;
      const m = visto.match(/escuchando en (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) ok(m[1]);
    });
    proceso.on("exit", (c) => mal(new Error(`vantrel-servicios exited with ${c}`)));
  });
  proceso.stdout.resume();
  const control = async (metodo, ruta, cuerpo) => {
    const r = await fetch(base + ruta, {
      method: metodo,
      headers: cuerpo ? { "content-type": "application/json" } : {},
      body: cuerpo ? JSON.stringify(cuerpo) : undefined,
    });
    const texto = await r.text();
    if (!r.ok) throw new Error(`${metodo} ${ruta}: ${r.status} ${texto}`);
    return texto ? JSON.parse(texto) : null;
  };
  return {
    base,
    control,
    async parar() {
      proceso.kill("SIGTERM");
      await new Promise((ok) => (proceso.exitCode !== null ? ok() : proceso.on("exit", ok)));
    },
  };
}

// A fresh home for the hub: its own config folder (session file) and temp folder.
export function hogarNuevo() {
  const raiz = mkdtempSync(join(tmpdir(), "vantrel-ventana-"));
  return { raiz, config: join(raiz, "config"), estadoSalida: join(raiz, "salida") };
}

// Opens the hub through WebKitWebDriver. The hub runs under a wrapper that records its exit
// status in hogar.estadoSalida.
export async function abrirHub({ hogar = hogarNuevo(), entorno = {} } = {}) {
  // A status left by an earlier run of the same home would read as this run's exit.
  rmSync(hogar.estadoSalida, { force: true });
  const envoltorio = join(hogar.raiz, "hub.sh");
  writeFileSync(
    envoltorio,
    `#!/bin/sh\n"${join(BIN, "vantrel-hub")}" "$@"\necho $? > "${hogar.estadoSalida}"\n`,
  );
  chmodSync(envoltorio, 0o755);
  const puerto = await puertoLibre();
  const driver = spawn("WebKitWebDriver", [`--port=${puerto}`], {
    stdio: "ignore",
    env: { ...process.env, XDG_CONFIG_HOME: hogar.config, TMPDIR: hogar.raiz, ...entorno },
  });
  const base = `http://127.0.0.1:${puerto}`;
  await hasta(async () => {
    try {
      return (await fetch(base + "/status")).ok;
    } catch {
      return false;
    }
  }, 10000, "WebKitWebDriver");
  const pedir = async (metodo, ruta, cuerpo) => {
    const r = await fetch(base + ruta, {
      method: metodo,
      headers: { "content-type": "application/json" },
      body: cuerpo === undefined ? undefined : JSON.stringify(cuerpo),
    });
    const j = await r.json();
    if (j.value && j.value.error) {
      const e = new Error(`${j.value.error}: ${j.value.message}`);
      e.codigo = j.value.error;
      throw e;
    }
    return j.value;
  };
  const sesion = await pedir("POST", "/session", {
    capabilities: {
      alwaysMatch: {
        "webkitgtk:browserOptions": { binary: envoltorio, args: ["--automation"] },
      },
    },
  });
  const s = `/session/${sesion.sessionId}`;
  const hub = {
    hogar,
    pedir: (metodo, ruta, cuerpo) => pedir(metodo, s + ruta, cuerpo),
    // Runs `cuerpo` (a function body that may await) in the page and returns its value.
    async ejecutar(cuerpo, ...args) {
      return pedir("POST", s + "/execute/async", {
        script: `const listo = arguments[arguments.length - 1];
          (async () => { ${cuerpo} })(...arguments).then(
            (v) => listo({ ok: v === undefined ? null : v }), (e) => listo({ mal: String(e && e.message || e) }));`,
        args,
      }).then((r) => {
        if ("mal" in r) throw new Error("page script failed: " + r.mal);
        return r.ok;
      });
    },
    // One command through the page's bridge: {ok: value} or {fallo: text}.
    async invocar(cmd, args = {}) {
      return hub.ejecutar(
        `try { return { ok: await window.__HUB__.invoke(arguments[0], arguments[1]) }; }
         catch (e) { return { fallo: e }; }`,
        cmd,
        args,
      );
    },
    async captura(archivo) {
      const png = Buffer.from(await pedir("GET", s + "/screenshot"), "base64");
      if (archivo) writeFileSync(archivo, png);
      return png;
    },
    rect: () => pedir("GET", s + "/window/rect"),
    fijarRect: (r) => pedir("POST", s + "/window/rect", r),
    url: () => pedir("GET", s + "/url"),
    async esperarTexto(selector, texto, ms = 15000) {
      try {
        return await hasta(
          () =>
            hub.ejecutar(
              `const e = document.querySelector(arguments[0]);
               return !!e && e.offsetParent !== null && e.textContent.includes(arguments[1]);`,
              selector,
              texto,
            ),
          ms,
          `${selector} to show "${texto}"`,
        );
      } catch (e) {
        throw new Error(`${e.message}; ${await hub.estado()}`);
      }
    },
    // What the window shows now, for failure messages; a screenshot goes next to the home.
    async estado() {
      try {
        const archivo = join(hogar.raiz, `fallo-${Date.now()}.png`);
        await hub.captura(archivo);
        const visto = await hub.ejecutar(`return {
          pantallas: [...document.querySelectorAll("[data-pantalla]")].filter((p) => !p.hidden).map((p) => p.dataset.pantalla),
          intro: !!document.querySelector("[data-intro]"),
          texto: document.body.innerText.replace(/\\s+/g, " ").slice(0, 600) };`);
        return `window: ${JSON.stringify(visto)}; screenshot ${archivo}`;
      } catch (e) {
        return `window not readable: ${e.message}`;
      }
    },
    // Whether `selector` matches an element that is laid out (not hidden, not in a hidden screen).
    visible: (selector) =>
      hub.ejecutar(`const e = document.querySelector(arguments[0]); return !!e && e.offsetParent !== null;`, selector),
    texto: (selector) =>
      hub.ejecutar(`const e = document.querySelector(arguments[0]); return e ? e.textContent : null;`, selector),
    // Waits until the intro overlay has left the document (it takes clicks while it is there).
    esperarIntro: (ms = 20000) =>
      hasta(() => hub.ejecutar(`return !document.querySelector("[data-intro]");`), ms, "the intro to leave"),
    async clic(selector) {
      const el = await pedir("POST", s + "/element", { using: "css selector", value: selector });
      const id = Object.values(el)[0];
      return pedir("POST", s + `/element/${id}/click`, {});
    },
    // Closes the window (as its close button does) and waits for the process's exit status.
    async cerrarVentana(ms = 5000) {
      try {
        await pedir("DELETE", s + "/window");
      } catch {
        // the session may already be gone with the window
      }
      return hub.esperarSalida(ms);
    },
    // Waits for the hub process to end by itself; resolves with its exit status.
    async esperarSalida(ms = 5000) {
      const estado = await hasta(
        () => existsSync(hogar.estadoSalida) && readFileSync(hogar.estadoSalida, "utf8").trim(),
        ms,
        "the hub to exit",
      );
      return Number(estado);
    },
    async terminar() {
      try {
        await pedir("DELETE", s);
      } catch {
        // already closed
      }
      driver.kill("SIGTERM");
    },
  };
  return hub;
}

// Colours of a PNG (through ImageMagick): a map "#RRGGBB" -> pixel count.
export function colores(png) {
  const salida = execFileSync("convert", ["png:-", "-format", "%c", "histogram:info:-"], {
    input: png,
  }).toString();
  const mapa = {};
  for (const linea of salida.split("\n")) {
    const m = linea.match(/^\s*(\d+):.*(#[0-9A-Fa-f]{6})/);
    if (m) mapa[m[2].toUpperCase()] = (mapa[m[2].toUpperCase()] || 0) + Number(m[1]);
  }
  return mapa;
}

// Makes `programa` the desktop's default web browser for a hub started with hogar's folders:
// GIO then runs `programa <url>` when the hub opens a web address.
export function navegadorPorDefecto(hogar, programa) {
  const datos = join(hogar.raiz, "datos");
  execFileSync("mkdir", ["-p", join(datos, "applications"), hogar.config]);
  writeFileSync(
    join(datos, "applications", "vantrel-navegador.desktop"),
    `[Desktop Entry]\nType=Application\nName=Navegador de pruebas\nExec=${programa} %u\n` +
      `MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(hogar.config, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=vantrel-navegador.desktop\n" +
      "x-scheme-handler/https=vantrel-navegador.desktop\n",
  );
  return { XDG_DATA_HOME: datos };
}

// Gives hogar a stored session of `cuenta` without the browser: the services hand out the pair and
// the hub reads it from a plain session file. Returns the pair.
export async function sesionDirecta(servicios, hogar, cuenta) {
  const par = await servicios.control("POST", "/control/sesion", { cuenta });
  mkdirSync(join(hogar.config, "Vantrel"), { recursive: true });
  writeFileSync(
    join(hogar.config, "Vantrel", "sesion.json"),
    JSON.stringify({ acceso: par.acceso, renueva: par.renueva }),
  );
  return par;
}

// The test build's plug-in folders, emptied: each journey starts from a computer with nothing
// installed.
export function sandboxVacio() {
  const raiz = join(BIN, "..", "sandbox");
  const carpetas = { vst3: join(raiz, "vst3"), clap: join(raiz, "clap") };
  for (const c of Object.values(carpetas)) {
    rmSync(c, { recursive: true, force: true });
    mkdirSync(c, { recursive: true });
  }
  return carpetas;
}

// Environment of a desktop whose system language is `idioma` ("es" or "en"). The web view takes
// the language from the C library's locale, and this machine may have none generated besides
// C: the locale is compiled once per test process into a private folder (LOCPATH).
let carpetaLocales;
export function entornoDeIdioma(idioma) {
  const locale = idioma === "es" ? "es_ES.UTF-8" : "en_US.UTF-8";
  if (!carpetaLocales) {
    carpetaLocales = mkdtempSync(join(tmpdir(), "vantrel-locales-"));
    const carpeta = carpetaLocales;
    process.on("exit", () => rmSync(carpeta, { recursive: true, force: true }));
  }
  if (!existsSync(join(carpetaLocales, locale))) {
    execFileSync("localedef", ["-i", locale.split(".")[0], "-f", "UTF-8", join(carpetaLocales, locale)]);
  }
  return { LANG: locale, LANGUAGE: idioma, LC_ALL: "", LOCPATH: carpetaLocales };
}
