// Self-update journey in the real window: an offered version holds the hub on the update screen;
// the update downloads the signed installer with a measured bar, runs it and ends the hub with
// status 0. A version withdrawn while the screen is open lets the user in.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { abrirHub, hogarNuevo, arrancarServicios, sesionDirecta, entornoDeIdioma, hasta } from "./apoyo.mjs";

const marca = join(hogarNuevo().raiz, "instalador.txt");
const INSTALADOR = "/hub/instaladores/vantrel-hub-0.2.0.sh";
let servicios;
const hubs = [];
before(async () => {
  servicios = await arrancarServicios(["--marca-instalador", marca]);
});
after(async () => {
  for (const h of hubs) await h.terminar();
  await servicios?.parar();
});

async function hubEnPantallaDeActualizacion(hogar) {
  const hub = await abrirHub({ hogar, entorno: entornoDeIdioma("es") });
  hubs.push(hub);
  await hub.esperarTexto('[data-pantalla="actualizar"] h1', "Actualización necesaria", 30000);
  await hub.esperarIntro();
  return hub;
}

test("an offered update is downloaded, its installer runs and the hub ends with status 0", async () => {
  await servicios.control("POST", "/control/reiniciar");
  await servicios.control("POST", "/control/actualizacion", {
    version: "0.2.0",
    notas: { es: "Arreglos de instalación.\nMás rápido.", en: "Install fixes.\nFaster." },
  });
  const hogar = hogarNuevo();
  const hub = await hubEnPantallaDeActualizacion(hogar);
  assert.deepEqual(
    await hub.ejecutar(`const q = (s) => document.querySelector(s);
      const notas = q("[data-act-notas]");
      // One line per line of the notes: the break shows, not just sits in the text.
      const lineas = Math.round(notas.getBoundingClientRect().height / parseFloat(getComputedStyle(notas).lineHeight));
      return { texto: q("[data-act-texto]").textContent, notas: notas.textContent, lineas,
        boton: q("[data-act-boton]").textContent, otras: [...document.querySelectorAll("[data-pantalla]")]
          .filter((p) => !p.hidden).map((p) => p.dataset.pantalla) };`),
    {
      texto: "La versión 0.2.0 de Vantrel Hub ya está disponible. Instálala para continuar.",
      notas: "Arreglos de instalación.\nMás rápido.",
      lineas: 2,
      boton: "Actualizar",
      otras: ["actualizar"],
    },
  );

  await hub.captura("/tmp/vantrel-journeys/actualizar.png");

  // The first download breaks off halfway: the bar has measured it, the failure is told, and
  // the button offers another try.
  await servicios.control("POST", "/control/fallo", { ruta: INSTALADOR, veces: 1, cortar: true });
  await hub.ejecutar(`
    const barra = document.querySelector("[data-act-barra]");
    window.__anchos = [];
    new MutationObserver(() => {
      if (barra.classList.contains("es-determinada")) window.__anchos.push(barra.style.width);
    }).observe(barra, { attributes: true });`);
  await hub.clic("[data-act-boton]");
  await hasta(() => hub.visible("[data-act-fallo]"), 30000, "the update failure");
  const fallo = await hub.ejecutar(`const q = (s) => document.querySelector(s);
    return { error: q("[data-act-fallo] .act__error").textContent, detalle: q("[data-act-detalle]").textContent,
      boton: q("[data-act-boton]").textContent, activo: !q("[data-act-boton]").disabled,
      progreso: q("[data-act-progreso]").hidden, anchos: window.__anchos };`);
  assert.equal(fallo.error, "No se pudo completar la actualización.");
  assert.match(fallo.detalle, /^no se pudo descargar la actualización: /);
  assert.deepEqual([fallo.boton, fallo.activo, fallo.progreso], ["Reintentar", true, true]);
  assert.ok(
    fallo.anchos.some((a) => parseFloat(a) > 0 && parseFloat(a) < 100),
    `the bar stood between 0 and 100 % at some point: ${JSON.stringify(fallo.anchos)}`,
  );
  assert.equal(existsSync(marca), false);

  // The second try installs: the installer runs and the hub leaves at once.
  await hub.clic("[data-act-boton]");
  assert.equal(await hub.esperarSalida(30000), 0);
  await hasta(() => existsSync(marca) && readFileSync(marca, "utf8").includes("instalado 0.2.0"), 10000,
    "the installer's marker");
  assert.equal(readFileSync(marca, "utf8").trim(), "instalado 0.2.0");
});

test("an offer withdrawn before the click lets the user into the library", async () => {
  await servicios.control("POST", "/control/reiniciar");
  await servicios.control("POST", "/control/actualizacion", { version: "0.2.0", notas: "" });
  const hogar = hogarNuevo();
  await sesionDirecta(servicios, hogar, "lucia@vantrel.test");
  const hub = await hubEnPantallaDeActualizacion(hogar);
  assert.equal(await hub.visible("[data-act-notas]"), false);

  await servicios.control("DELETE", "/control/actualizacion");
  const antes = existsSync(marca) ? readFileSync(marca, "utf8") : "";
  await hub.clic("[data-act-boton]");
  await hub.esperarTexto("[data-correo]", "lucia@vantrel.test", 30000);
  await hub.esperarTexto("[data-fichas]", "Faro", 20000);
  assert.equal(await hub.visible('[data-pantalla="actualizar"]'), false);
  // Nothing was installed and the hub is still running.
  assert.equal(existsSync(marca) ? readFileSync(marca, "utf8") : "", antes);
  assert.equal(existsSync(hogar.estadoSalida), false);
  const registro = await servicios.control("GET", "/control/registro");
  assert.equal(registro.some((r) => r.ruta.startsWith("/hub/instaladores/")), false);
});
