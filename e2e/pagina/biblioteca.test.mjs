// The library: cards, install and uninstall flows, shortcuts, the agreement dialog.
import { test } from "node:test";
import assert from "node:assert/strict";
import { banco, pasarIntro } from "./apoyo.mjs";

const abrirPagina = banco();

const rel = (version, plataforma = "linux", bytes = 15728640, id = `r-${version}-${plataforma}`) => ({ id, version, plataforma, bytes });
const item = (formato, version) => ({ formato, ruta: `/usr/lib/${formato}/Murel`, version });

// Opens the library of an account whose products are given as { id, nombre, instalados, lanzamientos, imagen }.
async function biblioteca(productos, { idioma = "es", licencia = true, respuestas = {}, locale = "es-ES" } = {}) {
  const r = {
    hay_sesion: { valor: true },
    mi_cuenta: {
      valor: {
        usuario: { correo: "ana@example.com", idioma },
        consentimientos: { licencia },
        licencias: productos.map((p) => ({ producto: p.nombre ?? p.id, producto_id: p.id, imagen: p.imagen })),
      },
    },
  };
  for (const p of productos) {
    if (p.instalados !== undefined) r[`instalados:${p.id}`] = { valor: p.instalados };
    if (p.lanzamientos !== undefined) r[`versiones:${p.id}`] = { valor: { lanzamientos: p.lanzamientos } };
  }
  const pagina = await abrirPagina({ idioma: locale, respuestas: { ...r, ...respuestas } });
  await pasarIntro(pagina);
  return pagina;
}

const tarjeta = (p, i) =>
  p.page.evaluate((n) => {
    const c = document.querySelectorAll("[data-fichas] .producto")[n];
    const b = c.querySelector("[data-accion]");
    const q = c.querySelector("[data-quitar]");
    const aviso = c.querySelector("[data-aviso]");
    return {
      nombre: c.querySelector("[data-nombre]").textContent,
      linea: c.querySelector("[data-version]").textContent,
      pastillas: [...c.querySelectorAll(".formato")].map((f) => [f.textContent, [...f.classList].filter((k) => k.startsWith("es-")).join(" ")]),
      boton: b.textContent,
      clases: b.className,
      apagado: b.disabled,
      quitar: q.hidden ? null : q.textContent,
      quitarApagado: q.disabled,
      aviso: aviso.hidden ? null : aviso.textContent,
      nota: aviso.classList.contains("producto__aviso--nota"),
      barra: !c.querySelector("[data-progreso]").hidden,
      arte: c.querySelector(".producto__arte img")?.getAttribute("src") ?? null,
    };
  }, i);

const VACIAS = [["Audio Unit", ""], ["VST3", ""], ["CLAP", ""]];

test("the card tells installed against the latest release of this platform", async () => {
  const casos = [
    {
      nombre: "other platforms only, files installed",
      instalados: [item("vst3", "1.0.0")],
      lanzamientos: [rel("1.3.0", "macos"), rel("1.3.0", "windows")],
      espera: { linea: "todavía no hay versión publicada", pastillas: [], boton: "Instalar", apagado: true, quitar: null },
    },
    {
      nombre: "1.2.0 and 1.3.0 against 1.3.0",
      instalados: [item("vst3", "1.2.0"), item("clap", "1.3.0")],
      lanzamientos: [rel("1.3.0"), rel("1.2.0")],
      espera: {
        linea: "Versión 1.2.0, 1.3.0 · 1.3.0 disponible",
        pastillas: [["Audio Unit", ""], ["VST3", "es-puesto es-viejo"], ["CLAP", "es-puesto"]],
        boton: "Actualizar",
        clases: "btn btn--solid",
        quitar: "Desinstalar",
      },
    },
    {
      nombre: "all current",
      instalados: [item("vst3", "1.3.0"), item("clap", "1.3.0")],
      lanzamientos: [rel("1.3.0", "macos", 1), rel("1.3.0")],
      espera: {
        linea: "Versión 1.3.0, al día",
        pastillas: [["Audio Unit", ""], ["VST3", "es-puesto"], ["CLAP", "es-puesto"]],
        boton: "Reinstalar",
        clases: "btn btn--ghost",
        apagado: false,
        quitar: "Desinstalar",
      },
    },
    {
      nombre: "unreadable versions",
      instalados: [item("vst3", null), item("clap", "")],
      lanzamientos: [rel("1.3.0")],
      espera: {
        linea: "Versión ? · 1.3.0 disponible",
        pastillas: [["Audio Unit", ""], ["VST3", "es-puesto"], ["CLAP", "es-puesto"]],
        boton: "Actualizar",
        clases: "btn btn--solid",
        quitar: "Desinstalar",
      },
    },
    {
      nombre: "nothing installed, 15728640 bytes",
      instalados: [],
      lanzamientos: [rel("1.3.0", "linux", 15728640)],
      espera: { linea: "Versión 1.3.0 · 15 MB", pastillas: VACIAS, boton: "Instalar", clases: "btn btn--solid", apagado: false, quitar: null },
    },
    {
      nombre: "1.3 against 1.3.0",
      instalados: [item("vst3", "1.3")],
      lanzamientos: [rel("1.3.0")],
      espera: {
        linea: "Versión 1.3 · 1.3.0 disponible",
        pastillas: [["Audio Unit", ""], ["VST3", "es-puesto es-viejo"], ["CLAP", ""]],
        boton: "Actualizar",
      },
    },
    {
      nombre: "failed scan and half a megabyte more",
      instalados: undefined,
      lanzamientos: [rel("2.0.0", "linux", 2621440)],
      espera: { linea: "Versión 2.0.0 · 3 MB", pastillas: VACIAS, boton: "Instalar", quitar: null },
    },
    {
      nombre: "failed release list",
      instalados: [item("clap", "1.0.0")],
      lanzamientos: undefined,
      espera: { linea: "todavía no hay versión publicada", pastillas: [], boton: "Instalar", apagado: true, quitar: null },
    },
  ];
  const productos = casos.map((c, i) => ({ id: `p${i}`, nombre: c.nombre, instalados: c.instalados, lanzamientos: c.lanzamientos }));
  const p = await biblioteca(productos, {
    respuestas: { "instalados:p6": { fallo: "x" }, "versiones:p7": { fallo: "sin red" } },
  });
  assert.equal(await p.visible(), "biblioteca");
  for (const [i, caso] of casos.entries()) {
    const real = await tarjeta(p, i);
    assert.equal(real.nombre, caso.nombre);
    for (const [clave, valor] of Object.entries(caso.espera)) assert.deepEqual(real[clave], valor, `${caso.nombre}: ${clave}`);
  }
  assert.equal(await p.page.locator("[data-fichas] .producto").count(), casos.length);
  assert.ok(await p.page.isHidden("[data-vacio]"));
  await p.cerrar();
});

test("a failed platform question means macos; artwork is lazy and optional", async () => {
  const p = await biblioteca(
    [
      { id: "a", nombre: "Murel", imagen: "/intro.png", instalados: [], lanzamientos: [rel("1.0.0", "linux"), rel("0.9.0", "macos", 1048576)] },
      { id: "b", nombre: "Sin arte", imagen: "", instalados: [], lanzamientos: [] },
    ],
    { respuestas: { plataforma: { fallo: "?" } } },
  );
  assert.equal((await tarjeta(p, 0)).linea, "Versión 0.9.0 · 1 MB");
  const arte = await p.page.evaluate(() => {
    const [a, b] = document.querySelectorAll("[data-fichas] .producto");
    const img = a.querySelector("[data-imagen]");
    return { src: img.getAttribute("src"), alt: img.alt, lazy: img.loading, sinMarco: !b.querySelector(".producto__arte") };
  });
  assert.deepEqual(arte, { src: "/intro.png", alt: "Murel", lazy: "lazy", sinMarco: true });
  await p.cerrar();
});

test("cards are built one after the other, each awaiting its three answers", async () => {
  const p = await abrirPagina({
    respuestas: {
      hay_sesion: { valor: true },
      mi_cuenta: { valor: { usuario: { idioma: "es" }, licencias: [{ producto: "A", producto_id: "a" }, { producto: "B", producto_id: "b" }] } },
      "instalados:a": { pendiente: true },
    },
  });
  await p.esperar(() => document.querySelector("[data-intro-img]").hasAttribute("data-lista"));
  await p.avanzar(3400);
  await p.esperar(() => window.__prueba.pendientes.length === 1);
  const pedidas = () => p.llamadas().then((ls) => ls.filter((l) => ["instalados", "versiones", "plataforma"].includes(l.cmd)).map((l) => `${l.cmd}:${l.args.producto ?? ""}`));
  assert.deepEqual(await pedidas(), ["instalados:a", "versiones:a", "plataforma:"]);
  assert.equal(await p.page.locator("[data-fichas] .producto").count(), 0);
  // The overlay keeps covering while the library is not ready.
  assert.equal(await p.page.evaluate(() => document.querySelector("[data-intro]").hasAttribute("data-fuera")), false);
  await p.resolver("instalados", []);
  await p.esperar(() => document.querySelectorAll("[data-fichas] .producto").length === 2);
  assert.deepEqual((await pedidas()).slice(3), ["instalados:b", "versiones:b", "plataforma:"]);
  await p.esperar(() => document.querySelector("[data-intro]").hasAttribute("data-fuera"));
  await p.cerrar();
});

test("empty account: note with its link, shortcuts in the account's language", async () => {
  for (const [idioma, rutas] of [
    ["es", ["/es/", "/es/manual/", "/es/account/", "/es/support/"]],
    ["en", ["/", "/manual/", "/account/", "/support/"]],
  ]) {
    const p = await biblioteca([], { idioma });
    assert.ok(await p.page.isVisible("[data-vacio]"));
    assert.equal(await p.page.locator("[data-fichas] > *").count(), 0);
    await p.page.click("[data-web]");
    for (const ir of ["manual", "account", "support"]) await p.page.click(`.atajo[data-ir="${ir}"]`);
    assert.deepEqual((await p.llamadas("abrir_web")).map((l) => l.args.ruta), rutas);
    assert.ok(p.page.url().endsWith("/index.html"), "links do not navigate the page");
    await p.cerrar();
  }
});

const cuentas = (p) => p.llamadas("mi_cuenta").then((l) => l.length);

test("install: ticket, install, permission hint, skipped items, reload 1200 ms later", async () => {
  const p = await biblioteca([{ id: "m", instalados: [], lanzamientos: [rel("1.3.0", "linux", 1, "rel-9")] }], {
    respuestas: { pedir_descarga: { pendiente: true }, instalar: { pendiente: true } },
  });
  await p.page.click("[data-accion]");
  let t = await tarjeta(p, 0);
  assert.deepEqual([t.boton, t.apagado, t.barra, t.aviso], ["Descargando…", true, true, null]);
  assert.deepEqual((await p.llamadas("pedir_descarga"))[0].args, { lanzamiento: "rel-9" });
  await p.resolver("pedir_descarga", { url: "http://127.0.0.1:1/m.zip", sha256: "ab12", bytes: 1234, extra: 1 });
  await p.esperar(() => document.querySelector("[data-accion]").textContent === "Instalando…");
  assert.deepEqual((await p.llamadas("instalar"))[0].args, { url: "http://127.0.0.1:1/m.zip", sha256: "ab12", bytes: 1234 });
  await p.emitir("pidiendo-permisos", null);
  assert.equal((await tarjeta(p, 0)).boton, "Otorgar permisos…");
  await p.resolver("instalar", { instalados: ["Murel.vst3"], omitidos: ["Murel.component", "Murel.aaxplugin"] });
  await p.esperar(() => document.querySelector("[data-accion]").textContent === "Listo");
  t = await tarjeta(p, 0);
  assert.deepEqual([t.apagado, t.barra, t.aviso, t.nota], [true, false, "No se instaló: Murel.component, Murel.aaxplugin", false]);
  // The hint belongs to the running operation only.
  await p.emitir("pidiendo-permisos", null);
  assert.equal((await tarjeta(p, 0)).boton, "Listo");
  const antes = await cuentas(p);
  await p.avanzar(1199);
  assert.equal(await cuentas(p), antes);
  await p.avanzar(1);
  await p.esperar(async () => window.__prueba.llamadas.filter((l) => l.cmd === "mi_cuenta").length > 1);
  await p.cerrar();
});

test("install failures show the native text and offer a full retry", async () => {
  const p = await biblioteca([{ id: "m", instalados: [item("vst3", "1.0.0")], lanzamientos: [rel("1.3.0")] }], {
    respuestas: { pedir_descarga: { fallo: "la sesión caducó" } },
  });
  await p.page.click("[data-accion]");
  await p.esperar(() => document.querySelector("[data-accion]").textContent === "Reintentar");
  let t = await tarjeta(p, 0);
  assert.deepEqual([t.apagado, t.barra, t.aviso, t.nota, t.quitarApagado], [false, false, "la sesión caducó", false, false]);

  const huella = "el archivo descargado no coincide con su huella.\nesperada: aa\nobtenida: bb";
  await p.responder("pedir_descarga", { valor: { url: "u", sha256: "aa", bytes: 5 } });
  await p.responder("instalar", { fallo: huella });
  await p.page.click("[data-accion]");
  await p.esperar((h) => document.querySelector("[data-aviso]").textContent === h, huella);
  t = await tarjeta(p, 0);
  assert.deepEqual([t.boton, t.apagado, t.barra], ["Reintentar", false, false]);
  assert.equal((await p.llamadas("pedir_descarga")).length, 2);
  // Nothing reloads after a failure.
  await p.avanzar(5000);
  assert.equal(await cuentas(p), 1);
  await p.cerrar();
});

test("uninstall asks twice; the question lapses after 5000 ms", async () => {
  const p = await biblioteca([{ id: "m", instalados: [item("vst3", "1.3.0")], lanzamientos: [rel("1.3.0")] }], {
    respuestas: { desinstalar: { pendiente: true } },
  });
  await p.page.click("[data-quitar]");
  let t = await tarjeta(p, 0);
  assert.deepEqual([t.quitar, t.aviso, t.nota], ["Sí, desinstalar", "Los presets y los ajustes se quedan en su sitio.", true]);
  assert.ok(await p.page.evaluate(() => document.querySelector("[data-quitar]").classList.contains("es-aviso")));
  assert.equal((await p.llamadas("desinstalar")).length, 0);
  await p.avanzar(4999);
  assert.equal((await tarjeta(p, 0)).quitar, "Sí, desinstalar");
  await p.avanzar(1);
  t = await tarjeta(p, 0);
  assert.deepEqual([t.quitar, t.aviso], ["Desinstalar", null]);
  assert.deepEqual(await p.page.evaluate(() => [document.querySelector("[data-quitar]").dataset.confirmando, document.querySelector("[data-quitar]").dataset.reloj]), [undefined, undefined]);

  // Two clicks within the time remove; a late revert timer must not undo the state.
  await p.page.click("[data-quitar]");
  await p.avanzar(3000);
  await p.page.click("[data-quitar]");
  t = await tarjeta(p, 0);
  assert.deepEqual([t.quitar, t.quitarApagado, t.aviso, t.apagado], ["Desinstalando…", true, null, false]);
  assert.deepEqual((await p.llamadas("desinstalar"))[0].args, { producto: "m" });
  await p.avanzar(2500);
  assert.equal((await tarjeta(p, 0)).quitar, "Desinstalando…");

  await p.rechazar("desinstalar", "Hace falta permiso de administrador para desinstalar. No se ha borrado nada.");
  await p.esperar(() => !document.querySelector("[data-quitar]").disabled);
  t = await tarjeta(p, 0);
  assert.deepEqual([t.quitar, t.aviso, t.nota], ["Desinstalar", "Hace falta permiso de administrador para desinstalar. No se ha borrado nada.", false]);
  await p.cerrar();
});

test("uninstall results: removed or nothing to remove, reload 900 ms later", async () => {
  for (const [quitados, texto] of [
    [["vst3", "clap"], "Desinstalado"],
    [[], "No había nada instalado"],
  ]) {
    const p = await biblioteca([{ id: "m", instalados: [item("clap", null)], lanzamientos: [rel("1.3.0")] }], {
      respuestas: { desinstalar: { valor: quitados } },
    });
    await p.page.click("[data-quitar]");
    await p.page.click("[data-quitar]");
    await p.esperar((t) => document.querySelector("[data-quitar]").textContent === t, texto);
    assert.ok(await p.page.isDisabled("[data-quitar]"));
    await p.avanzar(899);
    assert.equal(await cuentas(p), 1);
    await p.avanzar(1);
    await p.esperar(() => window.__prueba.llamadas.filter((l) => l.cmd === "mi_cuenta").length === 2);
    await p.cerrar();
  }
});

test("overlapping reloads leave each product once in the list", async () => {
  const p = await biblioteca([
    { id: "a", instalados: [item("vst3", "1.0.0")], lanzamientos: [rel("1.0.0")] },
    { id: "b", instalados: [item("vst3", "1.0.0")], lanzamientos: [rel("1.0.0")] },
  ], { respuestas: { desinstalar: { valor: ["vst3"] } } });
  const botones = p.page.locator("[data-quitar]");
  await botones.nth(0).click();
  await botones.nth(0).click();
  await botones.nth(1).click();
  await botones.nth(1).click();
  await p.esperar(() => [...document.querySelectorAll("[data-quitar]")].every((b) => b.textContent === "Desinstalado"));
  await p.responder("instalados:a", { pendiente: true });
  await p.avanzar(900);
  await p.esperar(() => window.__prueba.pendientes.length === 2);
  await p.resolver("instalados", []);
  await p.resolver("instalados", []);
  // Both reloads have asked for their cards (the first one is stale after its first card).
  await p.esperar(() => window.__prueba.llamadas.filter((l) => l.cmd === "versiones").length >= 5 && document.querySelectorAll("[data-nombre]").length >= 2);
  await new Promise((r) => setTimeout(r, 200));
  assert.deepEqual(await p.page.evaluate(() => [...document.querySelectorAll("[data-nombre]")].map((n) => n.textContent)), ["a", "b"]);
  await p.cerrar();
});
