// Layout rules that hold the page together at the window's sizes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { banco, pasarIntro } from "./apoyo.mjs";

const abrirPagina = banco();

const rel = (version) => ({ id: `r${version}`, version, plataforma: "linux", bytes: 48234496 });
const productos = [
  ["a", "Murel", [{ formato: "vst3", version: "1.3.0" }, { formato: "clap", version: "1.3.0" }]],
  ["b", "Ostra Compressor", [{ formato: "vst3", version: "1.2.0" }, { formato: "clap", version: "1.3.0" }]],
  ["c", "Brisa", []],
];
const respuestas = {
  hay_sesion: { valor: true },
  mi_cuenta: {
    valor: {
      usuario: { correo: `${"muy.largo".repeat(12)}@example.com`, idioma: "es" },
      consentimientos: { licencia: true },
      licencias: productos.map(([id, nombre]) => ({ producto: nombre, producto_id: id, imagen: "/intro.png" })),
    },
  },
};
for (const [id, , instalados] of productos) {
  respuestas[`instalados:${id}`] = { valor: instalados };
  respuestas[`versiones:${id}`] = { valor: { lanzamientos: [rel("1.3.0")] } };
}

test("library at the narrowest window: one-row card feet, a long e-mail cut short", async () => {
  const p = await abrirPagina({ ancho: 820, alto: 560, respuestas });
  await pasarIntro(p);
  // Confirming an uninstall widens its button: the row must still hold.
  await p.page.locator("[data-quitar]").nth(1).click();
  const medidas = await p.page.evaluate(() => {
    const caja = (el) => el.getBoundingClientRect();
    const pies = [...document.querySelectorAll(".producto__pie")].map((pie) => {
      const v = caja(pie.querySelector("[data-version]"));
      const b = caja(pie.querySelector(".producto__botones"));
      return v.top < b.bottom && b.top < v.bottom;
    });
    const cabecera = caja(document.querySelector(".cabecera"));
    const salir = caja(document.querySelector("[data-salir]"));
    const correo = document.querySelector("[data-correo]");
    return {
      pies,
      salirDentro: salir.right <= cabecera.right + 0.5 && salir.right <= innerWidth,
      cortado: correo.scrollWidth > correo.clientWidth && getComputedStyle(correo).textOverflow === "ellipsis",
      ancho: document.documentElement.scrollWidth <= innerWidth,
    };
  });
  assert.deepEqual(medidas, { pies: [true, true, true], salirDentro: true, cortado: true, ancho: true });

  // Narrower than any window: the artwork goes above the body, full width.
  await p.page.setViewportSize({ width: 600, height: 560 });
  const apilada = await p.page.evaluate(() => {
    const c = document.querySelector(".producto");
    const arte = c.querySelector(".producto__arte").getBoundingClientRect();
    const cuerpo = c.querySelector(".producto__cuerpo").getBoundingClientRect();
    return arte.bottom <= cuerpo.top && Math.abs(arte.width - cuerpo.width) < 1;
  });
  assert.equal(apilada, true);
  await p.cerrar();
});

test("hidden always wins, and every background is the window's colour", async () => {
  const p = await abrirPagina({ respuestas: { buscar_actualizacion: { valor: { version: "2.0.0", notas: "" } } } });
  const fondo = await p.page.evaluate(() => [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.querySelector("[data-intro]")).backgroundColor]);
  assert.deepEqual(fondo, ["rgb(8, 9, 10)", "rgb(8, 9, 10)"]);
  await pasarIntro(p);
  const mostrados = await p.page.evaluate(() =>
    ["[data-pantalla=puerta]", "[data-pantalla=instalar]", "[data-act-fallo]", "[data-ins-fallo]", "[data-act-notas]", "[data-vacio]"].map((s) => getComputedStyle(document.querySelector(s)).display),
  );
  assert.deepEqual(mostrados, Array(6).fill("none"));
  assert.equal(await p.page.evaluate(() => getComputedStyle(document.querySelector("[data-pantalla=actualizar]")).display), "flex");
  await p.cerrar();
});

test("reduced motion: buttons change without transitions", async () => {
  const p = await abrirPagina({ movimiento: "reduce" });
  assert.equal(await p.page.evaluate(() => getComputedStyle(document.querySelector("[data-entrar]")).transitionDuration), "0s");
  await p.cerrar();
});
