// Screenshots of every screen at the window's default and minimum sizes, for a look by eye:
//   node e2e/pagina/capturas.mjs [folder]   (default /tmp/vantrel-capturas)
import fs from "node:fs";
import path from "node:path";
import { servir, lanzar, abrir, pasarIntro } from "./apoyo.mjs";

const destino = process.argv[2] || "/tmp/vantrel-capturas";
fs.mkdirSync(destino, { recursive: true });

const rel = (version, bytes = 15728640) => ({ id: `r${version}`, version, plataforma: "linux", bytes });
const productos = [
  ["murel", "Murel", [{ formato: "vst3", version: "1.3.0" }, { formato: "clap", version: "1.3.0" }], [rel("1.3.0")]],
  ["ostra", "Ostra Compressor", [{ formato: "vst3", version: "1.2.0" }, { formato: "clap", version: "1.3.0" }], [rel("1.3.0")]],
  ["brisa", "Brisa", [], [rel("2.0.1", 48234496)]],
  ["lumen", "Lumen", [], []],
];
const respuestas = {
  hay_sesion: { valor: true },
  mi_cuenta: {
    valor: {
      usuario: { correo: "ana.maria.rodriguez.de.la.fuente@example.com", idioma: "es" },
      consentimientos: { licencia: false },
      licencias: productos.map(([id, nombre], i) => ({ producto: nombre, producto_id: id, imagen: i < 3 ? "/intro.png" : "" })),
    },
  },
  pedir_descarga: { pendiente: true },
  desinstalar: { pendiente: true },
};
for (const [id, , instalados, lanzamientos] of productos) {
  respuestas[`instalados:${id}`] = { valor: instalados };
  respuestas[`versiones:${id}`] = { valor: { lanzamientos } };
}

const sitio = await servir();
const navegador = await lanzar();
try {
  for (const [ancho, alto] of [
    [980, 680],
    [820, 560],
  ]) {
    const foto = (p, nombre, completa = false) => p.page.screenshot({ path: path.join(destino, `${nombre}-${ancho}x${alto}.png`), fullPage: completa });

    const puerta = await abrir(navegador, sitio, { ancho, alto });
    await pasarIntro(puerta);
    await foto(puerta, "puerta");
    await puerta.cerrar();

    const bib = await abrir(navegador, sitio, { ancho, alto, respuestas });
    await pasarIntro(bib);
    await bib.page.locator("[data-quitar]").nth(1).click();
    await bib.page.evaluate(() => new Promise((r) => (document.fonts.ready.then(r))));
    await foto(bib, "biblioteca");
    await foto(bib, "biblioteca-entera", true);
    await bib.page.locator("[data-accion]").nth(2).click();
    await bib.page.evaluate(() => (document.querySelector("[data-licencia-texto]").scrollTop = 0));
    await foto(bib, "licencia");
    await bib.page.click("[data-licencia-acepto]");
    await bib.responder("aceptar_licencia", { fallo: "x" });
    await bib.page.click("[data-licencia-aceptar]");
    await bib.esperar(() => !document.querySelector("[data-licencia-error]").hidden);
    await foto(bib, "licencia-error");
    await bib.cerrar();

    const act = await abrir(navegador, sitio, {
      ancho,
      alto,
      respuestas: {
        buscar_actualizacion: { valor: { version: "2.1.0", notas: JSON.stringify({ es: "Instalación más rápida de los plugins.\nArreglado el cierre al cambiar de cuenta.", en: "Faster plugin installs." }) } },
        actualizar: { pendiente: true },
      },
    });
    await pasarIntro(act);
    await foto(act, "actualizar");
    await act.page.click("[data-act-boton]");
    await act.emitir("actualizacion-progreso", [3565158, 12582912]);
    await act.avanzar(300);
    await foto(act, "actualizar-bajando");
    await act.rechazar("actualizar", "error de red: no se pudo resolver el nombre del servidor updates.example (dns)");
    await act.esperar(() => !document.querySelector("[data-act-fallo]").hidden);
    await foto(act, "actualizar-fallo");
    await act.cerrar();

    const ins = await abrir(navegador, sitio, { ancho, alto, respuestas: { donde_estoy: { valor: { en_su_sitio: false } }, instalar_en_aplicaciones: { fallo: "no se pudo copiar: permiso denegado" } } });
    await pasarIntro(ins);
    await ins.page.click("[data-ins-boton]");
    await ins.esperar(() => !document.querySelector("[data-ins-fallo]").hidden);
    await foto(ins, "instalar");
    await ins.cerrar();

    const intro = await abrir(navegador, sitio, { ancho, alto });
    await intro.esperar(() => document.querySelector("[data-intro-img]").hasAttribute("data-lista"));
    await intro.avanzar(1300);
    await foto(intro, "intro");
    await intro.cerrar();
  }
} finally {
  await navegador.close();
  await sitio.cerrar();
}
console.log(`capturas en ${destino}`);
