// Vantrel Hub's page: shows, asks and paints. Everything that needs the network, the disk or
// administrator rights is a native command reached through window.__HUB__.
import { TEXTOS, NOMBRE_WEB, idiomaDelSistema, megasEnteros } from "/textos.js";
import { LICENCIA } from "/licencia.js";

const RESERVA_INTRO = 3400; // closes an intro whose image never loads
const FIN_ALETEO = 1250; // 1221 ms of wing-beat plus one frame
const CIERRE_INTRO = 2300;
const CIERRE_QUIETO = 1600; // reduced motion: the still logo stays this long
const FUNDIDO = 600; // matches the overlay's opacity transition
const TOPE_ESPERA = 12000; // counted from closing: the overlay never covers the window for good
const RECARGA_INSTALAR = 1200;
const RECARGA_DESINSTALAR = 900;
const REVERTIR_CONFIRMACION = 5000;

// ---------------------------------------------------------------- bridge

// Native failures are plain texts; anything else (a thrown Error) is reduced to its message.
function textoDeFallo(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string") return e.message;
  return String(e);
}

function invocar(cmd, args = {}) {
  try {
    return Promise.resolve(window.__HUB__.invoke(cmd, args));
  } catch (e) {
    return Promise.reject(textoDeFallo(e));
  }
}

function escuchar(evento, manejador) {
  try {
    return window.__HUB__.listen(evento, manejador);
  } catch {
    return () => {};
  }
}

// ---------------------------------------------------------------- page-wide state

let T = TEXTOS[idiomaDelSistema()];
let licenciaAceptada = false;
let botonEnCurso = null;

const $ = (selector, raiz = document) => raiz.querySelector(selector);
const idioma = () => (T === TEXTOS.es ? "es" : "en");
const prefijo = () => (T === TEXTOS.es ? "/es" : "");

// ---------------------------------------------------------------- frame

function pantalla(nombre) {
  for (const el of document.querySelectorAll("[data-pantalla]")) {
    el.hidden = el.dataset.pantalla !== nombre;
  }
}

function traducir() {
  const codigo = idioma();
  document.documentElement.lang = codigo;
  invocar("fijar_idioma", { idioma: codigo }).catch(() => {});
  for (const el of document.querySelectorAll("[data-t]")) {
    const texto = T[el.dataset.t];
    if (typeof texto === "string") el.textContent = texto;
  }
}

function abrirWeb(ruta) {
  invocar("abrir_web", { ruta }).catch(() => {});
}

// The intro covers the window while the start-up decides what to show. `aleteo` completes when
// the bird rests as the logo (or the intro was cut short); `vuelo` when the overlay is gone.
function entrada(antesDeIrse) {
  const capa = $("[data-intro]");
  const img = $("[data-intro-img]", capa);

  let aterrizar;
  const aleteo = new Promise((r) => (aterrizar = r));
  let volar;
  const vuelo = new Promise((r) => (volar = r));

  const irse = () => {
    capa.setAttribute("data-fuera", "");
    setTimeout(() => {
      capa.remove();
      volar();
    }, FUNDIDO);
  };

  let cerrado = false;
  let reserva = 0;
  const cerrar = () => {
    if (cerrado) return;
    cerrado = true;
    clearTimeout(reserva);
    window.removeEventListener("keydown", cerrar);
    aterrizar();
    let tope = 0;
    const tiempo = new Promise((r) => (tope = setTimeout(r, TOPE_ESPERA)));
    Promise.race([Promise.resolve(antesDeIrse).catch(() => {}), tiempo]).then(() => {
      clearTimeout(tope);
      irse();
    });
  };

  reserva = setTimeout(cerrar, RESERVA_INTRO);
  capa.addEventListener("click", cerrar);
  window.addEventListener("keydown", cerrar);
  img.addEventListener("error", cerrar);

  const mostrar = () => img.setAttribute("data-lista", "");

  if (window.matchMedia("(prefers-reduced-motion: reduce)").matches) {
    img.src = "/intro.png";
    aterrizar();
    img.decode().then(mostrar, mostrar);
    setTimeout(cerrar, CIERRE_QUIETO);
    return { aleteo, vuelo };
  }

  img.src = "/intro.webp";
  img.decode().then(
    () => {
      mostrar();
      invocar("sonar_intro").catch(() => {});
      setTimeout(aterrizar, FIN_ALETEO);
      setTimeout(cerrar, CIERRE_INTRO);
    },
    () => cerrar(),
  );
  return { aleteo, vuelo };
}

async function abrirBiblioteca() {
  let hay = false;
  try {
    hay = (await invocar("hay_sesion")) === true;
  } catch {
    // Without an answer the door is the one screen that still works.
  }
  if (hay) {
    pantalla("biblioteca");
    await cargar();
  } else {
    pantalla("puerta");
  }
}

async function arrancar() {
  traducir();
  let listo;
  const antesDeIrse = new Promise((r) => (listo = r));
  const { aleteo, vuelo } = entrada(antesDeIrse);
  try {
    const lugar = await invocar("donde_estoy").catch(() => ({ en_su_sitio: true }));
    if (lugar && lugar.en_su_sitio === false) {
      pantalla("instalar");
    } else {
      const oferta = await invocar("buscar_actualizacion").catch(() => null);
      // Nothing that paints may run during the wing-beat: it would freeze the animation.
      await aleteo;
      if (oferta) pintarActualizacion(oferta);
      else await abrirBiblioteca();
    }
  } catch {
    // Whatever failed, the overlay must still be allowed to leave.
  } finally {
    listo();
  }
  await vuelo;
}

// ---------------------------------------------------------------- door

const botonEntrar = $("[data-entrar]");
const notaPuerta = $("[data-puerta-nota]");

botonEntrar.addEventListener("click", async () => {
  botonEntrar.disabled = true;
  botonEntrar.textContent = T.esperando;
  notaPuerta.textContent = T.puertaAbierto;
  try {
    await invocar("entrar");
    await cargar();
  } catch (e) {
    notaPuerta.textContent = textoDeFallo(e);
  } finally {
    botonEntrar.disabled = false;
    botonEntrar.textContent = T.entrar;
  }
});

$("[data-salir]").addEventListener("click", async () => {
  try {
    await invocar("salir");
  } catch {
    return;
  }
  T = TEXTOS[idiomaDelSistema()];
  traducir();
  pantalla("puerta");
});

// ---------------------------------------------------------------- library

const listaFichas = $("[data-fichas]");
const notaVacia = $("[data-vacio]");
const plantillaFicha = $("#ficha");
const plantillaFormato = $("#formato");
let cargas = 0;

async function cargar() {
  // Two reloads may overlap (two operations ending close together); only the latest one
  // may touch the list, or the cards of both would end up in it.
  const turno = ++cargas;
  let cuenta;
  try {
    cuenta = await invocar("mi_cuenta");
  } catch {
    if (turno === cargas) pantalla("puerta");
    return;
  }
  if (turno !== cargas) return;
  const usuario = (cuenta && cuenta.usuario) || {};
  T = usuario.idioma === "es" ? TEXTOS.es : TEXTOS.en;
  licenciaAceptada = Boolean(cuenta && cuenta.consentimientos && cuenta.consentimientos.licencia === true);
  traducir();

  const correo = $("[data-correo]");
  correo.textContent = typeof usuario.correo === "string" ? usuario.correo : "";
  correo.title = correo.textContent;

  listaFichas.replaceChildren();
  const productos = Array.isArray(cuenta && cuenta.licencias) ? cuenta.licencias : [];
  notaVacia.hidden = productos.length !== 0;
  for (const producto of productos) {
    const nodo = await ficha(producto);
    if (turno !== cargas) return;
    listaFichas.append(nodo);
  }
  pantalla("biblioteca");
}

function decir(aviso, texto, esNota) {
  aviso.hidden = false;
  aviso.textContent = texto;
  aviso.classList.toggle("producto__aviso--nota", Boolean(esNota));
}

async function ficha(producto) {
  const nodo = plantillaFicha.content.firstElementChild.cloneNode(true);
  const nombre = typeof producto.producto === "string" ? producto.producto : "";
  $("[data-nombre]", nodo).textContent = nombre;

  const imagen = $("[data-imagen]", nodo);
  if (typeof producto.imagen === "string" && producto.imagen !== "") {
    imagen.src = producto.imagen;
    imagen.alt = nombre;
  } else {
    $(".producto__arte", nodo).remove();
  }

  const id = producto.producto_id;
  const [instalados, versiones, plataforma] = await Promise.all([
    invocar("instalados", { producto: id }).catch(() => []),
    invocar("versiones", { producto: id }).catch(() => ({ lanzamientos: [] })),
    invocar("plataforma").catch(() => "macos"),
  ]);
  const items = (Array.isArray(instalados) ? instalados : []).filter((i) => i && typeof i === "object");
  const lanzamientos = versiones && Array.isArray(versiones.lanzamientos) ? versiones.lanzamientos : [];
  const ultimo = lanzamientos.find((l) => l && l.plataforma === plataforma);

  const linea = $("[data-version]", nodo);
  const accion = $("[data-accion]", nodo);
  const quitar = $("[data-quitar]", nodo);

  if (!ultimo) {
    linea.textContent = T.sinVersion;
    accion.textContent = T.instalar;
    accion.disabled = true;
    return nodo;
  }

  const ultima = String(ultimo.version ?? "");
  const conVersion = (v) => v !== null && v !== undefined && v !== "";
  const puestas = [...new Set(items.map((i) => i.version).filter(conVersion).map(String))];
  const nada = items.length === 0;
  const alDia = puestas.length === 1 && puestas[0] === ultima;

  const formatos = $("[data-formatos]", nodo);
  for (const [clave, nombreFormato] of Object.entries(T.formatos)) {
    const pastilla = plantillaFormato.content.firstElementChild.cloneNode(true);
    pastilla.dataset.formato = clave;
    $("[data-f]", pastilla).textContent = nombreFormato;
    const item = items.find((i) => i.formato === clave);
    if (item) {
      pastilla.classList.add("es-puesto");
      if (conVersion(item.version) && String(item.version) !== ultima) pastilla.classList.add("es-viejo");
    }
    formatos.append(pastilla);
  }

  if (nada) linea.textContent = T.versionDisponible(ultima, megasEnteros(ultimo.bytes));
  else if (alDia) linea.textContent = T.versionInstalada(ultima);
  else linea.textContent = T.versionDesfasada(puestas.length ? puestas.join(", ") : "?", ultima);

  accion.textContent = nada ? T.instalar : alDia ? T.reinstalar : T.actualizar;
  if (alDia) accion.className = "btn btn--ghost";
  accion.addEventListener("click", () => instalarProducto(nodo, ultimo, accion));

  if (!nada) {
    quitar.hidden = false;
    quitar.textContent = T.desinstalar;
    quitar.addEventListener("click", () => desinstalarProducto(nodo, id, quitar));
  }
  return nodo;
}

async function instalarProducto(nodo, lanzamiento, boton) {
  if (!licenciaAceptada && !(await pedirLicencia())) return;
  const barra = $("[data-progreso]", nodo);
  const aviso = $("[data-aviso]", nodo);
  boton.disabled = true;
  boton.textContent = T.descargando;
  barra.hidden = false;
  aviso.hidden = true;
  botonEnCurso = boton;
  try {
    const billete = (await invocar("pedir_descarga", { lanzamiento: lanzamiento.id })) || {};
    boton.textContent = T.instalando;
    const resultado = await invocar("instalar", { url: billete.url, sha256: billete.sha256, bytes: billete.bytes });
    boton.textContent = T.listo;
    const omitidos = resultado && Array.isArray(resultado.omitidos) ? resultado.omitidos : [];
    if (omitidos.length) decir(aviso, T.noInstalado + omitidos.join(", "), false);
    setTimeout(cargar, RECARGA_INSTALAR);
  } catch (e) {
    decir(aviso, textoDeFallo(e), false);
    boton.disabled = false;
    boton.textContent = T.reintentar;
  } finally {
    barra.hidden = true;
    if (botonEnCurso === boton) botonEnCurso = null;
  }
}

async function desinstalarProducto(nodo, id, boton) {
  const aviso = $("[data-aviso]", nodo);
  if (boton.dataset.confirmando !== "sí") {
    boton.dataset.confirmando = "sí";
    boton.textContent = T.confirmaDesinstalar;
    boton.classList.add("es-aviso");
    decir(aviso, T.presetsSeQuedan, true);
    clearTimeout(Number(boton.dataset.reloj));
    const reloj = setTimeout(() => {
      delete boton.dataset.confirmando;
      delete boton.dataset.reloj;
      boton.classList.remove("es-aviso");
      boton.textContent = T.desinstalar;
      aviso.hidden = true;
    }, REVERTIR_CONFIRMACION);
    boton.dataset.reloj = String(reloj);
    return;
  }
  clearTimeout(Number(boton.dataset.reloj));
  delete boton.dataset.reloj;
  delete boton.dataset.confirmando;
  boton.classList.remove("es-aviso");
  boton.disabled = true;
  boton.textContent = T.desinstalando;
  aviso.hidden = true;
  botonEnCurso = boton;
  try {
    const quitados = await invocar("desinstalar", { producto: id });
    boton.textContent = Array.isArray(quitados) && quitados.length ? T.desinstalado : T.nadaQueQuitar;
    setTimeout(cargar, RECARGA_DESINSTALAR);
  } catch (e) {
    decir(aviso, textoDeFallo(e), false);
    boton.disabled = false;
    boton.textContent = T.desinstalar;
  } finally {
    if (botonEnCurso === boton) botonEnCurso = null;
  }
}

escuchar("pidiendo-permisos", () => {
  if (botonEnCurso) botonEnCurso.textContent = T.otorgar;
});

for (const atajo of document.querySelectorAll(".atajo[data-ir]")) {
  atajo.addEventListener("click", (ev) => {
    ev.preventDefault();
    abrirWeb(`/${T === TEXTOS.es ? "es/" : ""}${atajo.dataset.ir}/`);
  });
}

const enlaceWeb = $("[data-web]");
enlaceWeb.textContent = NOMBRE_WEB;
enlaceWeb.addEventListener("click", (ev) => {
  ev.preventDefault();
  abrirWeb(`${prefijo()}/`);
});

// ---------------------------------------------------------------- agreement dialog

const dialogo = $("[data-licencia]");
const textoLicencia = $("[data-licencia-texto]");
const casilla = $("[data-licencia-acepto]");
const errorLicencia = $("[data-licencia-error]");
const botonWeb = $("[data-licencia-web]");
const botonCancelar = $("[data-licencia-cancelar]");
const botonAceptar = $("[data-licencia-aceptar]");

function pedirLicencia() {
  const codigo = idioma();
  const acuerdo = LICENCIA[codigo];

  // Plain text only: the agreement never becomes markup.
  const bloques = [];
  const bloque = (etiqueta, texto, clase) => {
    const el = document.createElement(etiqueta);
    el.textContent = texto;
    if (clase) el.className = clase;
    bloques.push(el);
  };
  bloque("h3", acuerdo.titulo);
  bloque("p", acuerdo.fecha, "licencia__fecha");
  for (const [etiqueta, texto] of acuerdo.bloques) bloque(etiqueta === "h" ? "h3" : "p", texto);
  textoLicencia.replaceChildren(...bloques);
  textoLicencia.scrollTop = 0;

  casilla.checked = false;
  botonAceptar.disabled = true;
  errorLicencia.hidden = true;

  return new Promise((resolver) => {
    let abierto = true;

    const alCambiar = () => {
      botonAceptar.disabled = !casilla.checked;
    };
    const alWeb = () => abrirWeb(codigo === "es" ? "/es/terms/" : "/terms/");
    const alCancelar = () => cerrar(false);
    const alPedirCierre = (ev) => {
      ev.preventDefault();
      cerrar(false);
    };
    const alAceptar = async () => {
      botonAceptar.disabled = true;
      errorLicencia.hidden = true;
      try {
        await invocar("aceptar_licencia", { idioma: codigo });
      } catch {
        if (!abierto) return;
        errorLicencia.textContent = T.licError;
        errorLicencia.hidden = false;
        botonAceptar.disabled = !casilla.checked;
        return;
      }
      // Recorded even when the user cancelled meanwhile: the server has it.
      licenciaAceptada = true;
      cerrar(true);
    };

    const escuchas = [
      [casilla, "change", alCambiar],
      [botonWeb, "click", alWeb],
      [botonCancelar, "click", alCancelar],
      [dialogo, "cancel", alPedirCierre],
      [dialogo, "close", alCancelar],
      [botonAceptar, "click", alAceptar],
    ];

    function cerrar(resultado) {
      if (!abierto) return;
      abierto = false;
      for (const [el, tipo, fn] of escuchas) el.removeEventListener(tipo, fn);
      if (dialogo.open) dialogo.close();
      resolver(resultado);
    }

    for (const [el, tipo, fn] of escuchas) el.addEventListener(tipo, fn);
    dialogo.showModal();
    textoLicencia.scrollTop = 0;
  });
}

// ---------------------------------------------------------------- update screen

const actTexto = $("[data-act-texto]");
const actNotas = $("[data-act-notas]");
const actBoton = $("[data-act-boton]");
const actProgreso = $("[data-act-progreso]");
const actBarra = $("[data-act-barra]");
const actCifras = $("[data-act-cifras]");
const actFallo = $("[data-act-fallo]");
const actDetalle = $("[data-act-detalle]");

function notasEnMiIdioma(notas) {
  if (notas === null || notas === undefined || notas === "") return "";
  let dato = notas;
  if (typeof notas === "string") {
    try {
      dato = JSON.parse(notas);
    } catch {
      return notas;
    }
  }
  if (dato && typeof dato === "object" && !Array.isArray(dato)) {
    const util = (v) => (typeof v === "string" && v !== "" ? v : null);
    return util(dato[idioma()]) ?? util(dato.en) ?? util(dato.es) ?? "";
  }
  return typeof notas === "string" ? notas : "";
}

function pintarActualizacion(oferta) {
  actTexto.textContent = T.actTexto(String(oferta.version ?? ""));
  const notas = notasEnMiIdioma(oferta.notas);
  actNotas.textContent = notas;
  actNotas.hidden = notas === "";
  pantalla("actualizar");
}

actBoton.addEventListener("click", async () => {
  actBoton.disabled = true;
  actBoton.textContent = T.actBajando;
  actFallo.hidden = true;
  actBarra.classList.remove("es-determinada");
  actBarra.style.width = "";
  actCifras.textContent = "";
  actProgreso.hidden = false;
  actProgreso.classList.add("es-visible");
  let respuesta;
  try {
    respuesta = await invocar("actualizar");
  } catch (e) {
    actDetalle.textContent = textoDeFallo(e);
    actFallo.hidden = false;
    actProgreso.hidden = true;
    actProgreso.classList.remove("es-visible");
    actBoton.disabled = false;
    actBoton.textContent = T.actReintentar;
    return;
  }
  // false: the version was withdrawn meanwhile, so there is nothing to install.
  if (respuesta === false) await abrirBiblioteca();
});

escuchar("actualizacion-progreso", (carga) => {
  const [recibidos, total] = Array.isArray(carga) ? carga : [0, null];
  const conTotal = Number(total) > 0;
  if (conTotal) {
    actBarra.classList.add("es-determinada");
    actBarra.style.width = `${Math.min(100, (Number(recibidos) / Number(total)) * 100)}%`;
  }
  actCifras.textContent = T.actCifras(recibidos, conTotal ? total : null);
  if (conTotal && Number(recibidos) >= Number(total)) {
    actBoton.textContent = T.actInstalando;
    actCifras.textContent = T.actReabrira;
  }
});

$("[data-act-web]").addEventListener("click", (ev) => {
  ev.preventDefault();
  abrirWeb(`${prefijo()}/download/`);
});

// ---------------------------------------------------------------- install-location screen

const insBoton = $("[data-ins-boton]");
const insFallo = $("[data-ins-fallo]");

insBoton.addEventListener("click", async () => {
  insBoton.disabled = true;
  insBoton.textContent = T.insInstalando;
  insFallo.hidden = true;
  try {
    await invocar("instalar_en_aplicaciones");
  } catch (e) {
    $("[data-ins-detalle]").textContent = textoDeFallo(e);
    insFallo.hidden = false;
    insBoton.disabled = false;
    insBoton.textContent = T.insBoton;
  }
});

arrancar();

// The page's operations, for the window's own test journeys.
export { pantalla, traducir, abrirWeb, entrada, abrirBiblioteca, cargar, ficha, decir, pedirLicencia, pintarActualizacion, notasEnMiIdioma };
