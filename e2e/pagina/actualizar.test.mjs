// The mandatory update screen and the install-location screen.
import { test } from "node:test";
import assert from "node:assert/strict";
import { banco, pasarIntro } from "./apoyo.mjs";

const abrirPagina = banco();

async function oferta(notas, opciones = {}) {
  const p = await abrirPagina({
    ...opciones,
    respuestas: { buscar_actualizacion: { valor: { version: "2.1.0", notas } }, actualizar: { pendiente: true }, ...opciones.respuestas },
  });
  await pasarIntro(p);
  return p;
}

const notasEnPantalla = (p) => p.page.evaluate(() => {
  const n = document.querySelector("[data-act-notas]");
  return n.hidden ? null : n.innerText;
});

test("the notes in the page's language, with their fallbacks", async () => {
  const p = await oferta(JSON.stringify({ es: "Arreglos.\nMás rápido.", en: "Fixes." }));
  assert.equal(await p.visible(), "actualizar");
  assert.equal(await p.texto("[data-act-texto]"), "La versión 2.1.0 de Vantrel Hub ya está disponible. Instálala para continuar.");
  assert.equal(await notasEnPantalla(p), "Arreglos.\nMás rápido.");
  const casos = [
    [{ en: "Fixes." }, "Fixes."],
    [{ es: "", en: "Fixes." }, "Fixes."],
    [{ es: "Solo español." }, "Solo español."],
    [{ fr: "Corrections." }, ""],
    ["Texto plano\ncon saltos", "Texto plano\ncon saltos"],
    ["42", "42"],
    ['"entre comillas"', '"entre comillas"'],
    ["[1,2]", "[1,2]"],
    ["", ""],
    [null, ""],
  ];
  const elegidas = await p.page.evaluate(async (cs) => {
    const { notasEnMiIdioma } = await import("/main.js");
    return cs.map(([n]) => notasEnMiIdioma(typeof n === "object" && n ? JSON.stringify(n) : n));
  }, casos);
  assert.deepEqual(elegidas, casos.map(([, e]) => e));
  await p.cerrar();

  for (const [notas, esperado] of [
    ["línea uno\nlínea dos", "línea uno\nlínea dos"],
    ["", null],
    [JSON.stringify({ fr: "x" }), null],
  ]) {
    const q = await oferta(notas);
    assert.equal(await notasEnPantalla(q), esperado, JSON.stringify(notas));
    await q.cerrar();
  }

  const en = await oferta(JSON.stringify({ es: "Arreglos.", en: "Fixes." }), { idioma: "en-GB" });
  assert.equal(await notasEnPantalla(en), "Fixes.");
  assert.equal(await en.texto("[data-act-texto]"), "Vantrel Hub 2.1.0 is now available. Install it to continue.");
  await en.cerrar();
});

const estado = (p) =>
  p.page.evaluate(() => {
    const b = document.querySelector("[data-act-boton]");
    const prog = document.querySelector("[data-act-progreso]");
    const fil = document.querySelector("[data-act-barra]");
    const fallo = document.querySelector("[data-act-fallo]");
    return {
      boton: b.textContent,
      apagado: b.disabled,
      progreso: prog.hidden ? "oculto" : prog.classList.contains("es-visible") ? "visible" : "invisible",
      medida: fil.classList.contains("es-determinada"),
      ancho: fil.style.width,
      cifras: document.querySelector("[data-act-cifras]").textContent,
      fallo: fallo.hidden ? null : document.querySelector("[data-act-detalle]").textContent,
    };
  });

test("updating: waiting bar, measured bar, figures, installing, failure and a clean retry", async () => {
  const p = await oferta("");
  assert.deepEqual(await estado(p), { boton: "Actualizar", apagado: false, progreso: "invisible", medida: false, ancho: "", cifras: "", fallo: null });
  const boton = async () => p.page.evaluate(() => ["[data-act-boton]", "[data-pantalla=actualizar] h1"].map((s) => Math.round(document.querySelector(s).getBoundingClientRect().top)));
  const sitioBoton = await boton();

  await p.page.click("[data-act-boton]");
  assert.deepEqual(await estado(p), { boton: "Descargando…", apagado: true, progreso: "visible", medida: false, ancho: "", cifras: "", fallo: null });
  assert.deepEqual(await boton(), sitioBoton, "the progress block moves neither button nor heading");

  await p.emitir("actualizacion-progreso", [3565158, null]);
  assert.deepEqual(await estado(p), { boton: "Descargando…", apagado: true, progreso: "visible", medida: false, ancho: "", cifras: "3,4 MB", fallo: null });
  await p.emitir("actualizacion-progreso", [3565158, 0]);
  assert.equal((await estado(p)).medida, false);
  await p.emitir("actualizacion-progreso", [3145728, 12582912]);
  let e = await estado(p);
  assert.deepEqual([e.medida, e.ancho, e.cifras], [true, "25%", "3,0 de 12,0 MB"]);
  await p.emitir("actualizacion-progreso", [13000000, 12582912]);
  e = await estado(p);
  assert.deepEqual([e.ancho, e.boton, e.cifras], ["100%", "Instalando…", "Vantrel Hub se volverá a abrir en unos segundos."]);

  await p.rechazar("actualizar", "error de red: connection refused");
  await p.esperar(() => !document.querySelector("[data-act-boton]").disabled);
  e = await estado(p);
  assert.deepEqual(e, { boton: "Reintentar", apagado: false, progreso: "oculto", medida: true, ancho: "100%", cifras: "Vantrel Hub se volverá a abrir en unos segundos.", fallo: "error de red: connection refused" });
  assert.equal(await p.texto("[data-act-fallo] .act__error"), "No se pudo completar la actualización.");
  await p.page.click("[data-act-web]");
  assert.deepEqual((await p.llamadas("abrir_web")).at(-1).args, { ruta: "/es/download/" });

  await p.page.click("[data-act-boton]");
  assert.deepEqual(await estado(p), { boton: "Descargando…", apagado: true, progreso: "visible", medida: false, ancho: "", cifras: "", fallo: null });
  assert.equal((await p.llamadas("actualizar")).length, 2);
  await p.cerrar();
});

test("a withdrawn version lets the user in: door without a session, library with one", async () => {
  for (const [sesion, pantalla] of [
    [false, "puerta"],
    [true, "biblioteca"],
  ]) {
    const p = await oferta("", {
      respuestas: {
        actualizar: { valor: false },
        hay_sesion: { valor: sesion },
        mi_cuenta: { valor: { usuario: { idioma: "es" }, licencias: [] } },
      },
    });
    assert.equal((await p.llamadas("hay_sesion")).length, 0);
    await p.page.click("[data-act-boton]");
    await p.esperar((n) => !document.querySelector(`[data-pantalla="${n}"]`).hidden, pantalla);
    await p.cerrar();
  }
});

test("install-location screen: installing, failure with detail, another try", async () => {
  const p = await abrirPagina({
    idioma: "en-US",
    respuestas: { donde_estoy: { valor: { en_su_sitio: false } }, instalar_en_aplicaciones: { fallo: "no se pudo copiar: disco lleno" } },
  });
  await pasarIntro(p);
  assert.equal(await p.visible(), "instalar");
  await p.page.click("[data-ins-boton]");
  await p.esperar(() => !document.querySelector("[data-ins-fallo]").hidden);
  assert.equal(await p.texto("[data-ins-detalle]"), "no se pudo copiar: disco lleno");
  assert.equal(await p.texto("[data-ins-fallo] .act__error"), "Vantrel Hub could not be installed in Applications.");
  assert.equal(await p.texto("[data-ins-boton]"), "Install in Applications");
  assert.equal(await p.page.isDisabled("[data-ins-boton]"), false);

  await p.responder("instalar_en_aplicaciones", { valor: null });
  await p.page.click("[data-ins-boton]");
  await p.asentar();
  assert.equal(await p.texto("[data-ins-boton]"), "Installing…");
  assert.ok(await p.page.isDisabled("[data-ins-boton]"));
  assert.ok(await p.page.isHidden("[data-ins-fallo]"));
  assert.equal(await p.visible(), "instalar");
  await p.cerrar();
});
