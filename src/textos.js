// The page's two language tables. Both hold exactly the same keys; an entry is a plain text,
// a function that takes the inserted values and returns the finished text, or (only `formatos`)
// a map from format key to display name.

// The web site's name, shown as the link of the library's empty state.
export const NOMBRE_WEB = "vantrel.audio";

const BYTES_POR_MB = 1048576;

// Megabytes with one decimal in the language's number format. Spanish groups thousands with a
// point only from five integer digits on (1234,5 but 12.345,6); English always groups with a comma.
export function megas(bytes, idioma) {
  const decimas = Math.round((Number(bytes) || 0) / BYTES_POR_MB * 10);
  const entero = String(Math.floor(decimas / 10));
  const decimal = String(decimas % 10);
  const agrupar = (separador) => entero.replace(/\B(?=(\d{3})+$)/g, separador);
  if (idioma === "es") {
    return `${entero.length >= 5 ? agrupar(".") : entero},${decimal}`;
  }
  return `${agrupar(",")}.${decimal}`;
}

// A release's download size in whole megabytes, halves rounded up, plain digits.
export function megasEnteros(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n < 0) return "?";
  return String(Math.floor(n / BYTES_POR_MB + 0.5));
}

const FORMATOS = { component: "Audio Unit", vst3: "VST3", clap: "CLAP" };

export const TEXTOS = {
  es: {
    // door
    lema: "Tus plugins, instalados y al día.",
    entrar: "Entrar",
    esperando: "Esperando al navegador…",
    puertaNota: "Se abrirá tu navegador para confirmar quién eres.",
    puertaAbierto: "Confirma en la pestaña que se acaba de abrir. Si no se abrió, ciérrala y vuelve a pulsar.",
    // library and cards
    biblioteca: "Tu biblioteca",
    salir: "Cerrar sesión",
    sinNada: "Todavía no tienes ningún producto. Empieza una prueba en",
    atManual: "Manual de Murel",
    atManualTxt: "Cada control, explicado.",
    atCuenta: "Tu cuenta",
    atCuentaTxt: "Licencias, pedidos y datos de acceso.",
    atSoporte: "Soporte",
    atSoporteTxt: "Requisitos, problemas y contacto.",
    instalar: "Instalar",
    actualizar: "Actualizar",
    reinstalar: "Reinstalar",
    descargando: "Descargando…",
    instalando: "Instalando…",
    otorgar: "Otorgar permisos…",
    listo: "Listo",
    reintentar: "Reintentar",
    sinVersion: "todavía no hay versión publicada",
    versionInstalada: (v) => `Versión ${v}, al día`,
    versionDesfasada: (puesta, ultima) => `Versión ${puesta} · ${ultima} disponible`,
    versionDisponible: (v, mb) => `Versión ${v} · ${mb} MB`,
    noInstalado: "No se instaló: ",
    formatos: FORMATOS,
    desinstalar: "Desinstalar",
    desinstalando: "Desinstalando…",
    confirmaDesinstalar: "Sí, desinstalar",
    presetsSeQuedan: "Los presets y los ajustes se quedan en su sitio.",
    desinstalado: "Desinstalado",
    nadaQueQuitar: "No había nada instalado",
    // agreement dialog
    licTag: "Acuerdo de licencia",
    licTitulo: "Antes de instalar",
    licIntro: "Para instalar y usar los plugins de Vantrel Audio tienes que aceptar sus condiciones de venta y uso, que son su acuerdo de licencia. Es un texto corto: léelo.",
    licAcepto: "He leído y acepto las condiciones de venta y uso.",
    licAceptar: "Aceptar e instalar",
    licCancelar: "Cancelar",
    licWeb: "Ver en la web",
    licError: "No se pudo guardar la aceptación. Comprueba la conexión y vuelve a intentarlo.",
    // update screen
    actTitulo: "Actualización necesaria",
    actTexto: (v) => `La versión ${v} de Vantrel Hub ya está disponible. Instálala para continuar.`,
    actBoton: "Actualizar",
    actBajando: "Descargando…",
    actCifras: (a, b) => (Number(b) > 0 ? `${megas(a, "es")} de ${megas(b, "es")} MB` : `${megas(a, "es")} MB`),
    actInstalando: "Instalando…",
    actReabrira: "Vantrel Hub se volverá a abrir en unos segundos.",
    actReintentar: "Reintentar",
    actFallo: "No se pudo completar la actualización.",
    actAyuda: "Si el problema continúa,",
    actAyudaEnlace: "descarga la versión más reciente",
    // install-location screen
    insTitulo: "Instala Vantrel Hub",
    insTexto: "Vantrel Hub tiene que estar en la carpeta Aplicaciones para mantenerse al día y para que tus plugins puedan abrirlo.",
    insBoton: "Instalar en Aplicaciones",
    insInstalando: "Instalando…",
    insFallo: "No se pudo instalar en Aplicaciones.",
    insAyuda: "También puedes arrastrar Vantrel Hub a la carpeta Aplicaciones desde la ventana del disco.",
  },
  en: {
    lema: "Your plugins, installed and up to date.",
    entrar: "Sign in",
    esperando: "Waiting for the browser…",
    puertaNota: "Your browser will open so you can confirm who you are.",
    puertaAbierto: "Confirm in the tab that just opened. If it did not open, close it and tap again.",
    biblioteca: "Your library",
    salir: "Sign out",
    sinNada: "Nothing here yet. Start a trial at",
    atManual: "Murel manual",
    atManualTxt: "Every control, explained.",
    atCuenta: "Your account",
    atCuentaTxt: "Licences, orders and sign-in details.",
    atSoporte: "Support",
    atSoporteTxt: "Requirements, issues and contact.",
    instalar: "Install",
    actualizar: "Update",
    reinstalar: "Reinstall",
    descargando: "Downloading…",
    instalando: "Installing…",
    otorgar: "Grant permission…",
    listo: "Done",
    reintentar: "Try again",
    sinVersion: "no version published yet",
    versionInstalada: (v) => `Version ${v}, up to date`,
    versionDesfasada: (puesta, ultima) => `Version ${puesta} · ${ultima} available`,
    versionDisponible: (v, mb) => `Version ${v} · ${mb} MB`,
    noInstalado: "Not installed: ",
    formatos: FORMATOS,
    desinstalar: "Uninstall",
    desinstalando: "Uninstalling…",
    confirmaDesinstalar: "Yes, uninstall",
    presetsSeQuedan: "Your presets and settings stay where they are.",
    desinstalado: "Uninstalled",
    nadaQueQuitar: "Nothing was installed",
    licTag: "Licence agreement",
    licTitulo: "Before you install",
    licIntro: "To install and use Vantrel Audio plugins you need to accept its terms of sale and use, which are its licence agreement. It is a short text: please read it.",
    licAcepto: "I have read and accept the terms of sale and use.",
    licAceptar: "Accept and install",
    licCancelar: "Cancel",
    licWeb: "View on the web",
    licError: "Your acceptance could not be saved. Check your connection and try again.",
    actTitulo: "Update required",
    actTexto: (v) => `Vantrel Hub ${v} is now available. Install it to continue.`,
    actBoton: "Update",
    actBajando: "Downloading…",
    actCifras: (a, b) => (Number(b) > 0 ? `${megas(a, "en")} of ${megas(b, "en")} MB` : `${megas(a, "en")} MB`),
    actInstalando: "Installing…",
    actReabrira: "Vantrel Hub will reopen in a few seconds.",
    actReintentar: "Try again",
    actFallo: "The update could not be completed.",
    actAyuda: "If the problem persists,",
    actAyudaEnlace: "download the latest version",
    insTitulo: "Install Vantrel Hub",
    insTexto: "Vantrel Hub needs to be in your Applications folder to stay up to date and to open from your plugins.",
    insBoton: "Install in Applications",
    insInstalando: "Installing…",
    insFallo: "Vantrel Hub could not be installed in Applications.",
    insAyuda: "You can also drag Vantrel Hub to the Applications folder from the disk window.",
  },
};

// The table for the system's language: Spanish for every "es…" tag, English for anything else
// or when the web view reports no language.
export function idiomaDelSistema(informado = typeof navigator !== "undefined" ? navigator.language : "") {
  return String(informado ?? "").toLowerCase().startsWith("es") ? "es" : "en";
}
