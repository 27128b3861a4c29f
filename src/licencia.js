// Terms of sale and use shown before the first installation.
export const LICENCIA = {
  version: "2026-01-01",
  es: { titulo: "Condiciones de venta y uso", fecha: "Última actualización: 1 de enero de 2026", bloques: [["h", "1. Objeto"], ["p", "Texto provisional."]] },
  en: { titulo: "Terms of sale and use", fecha: "Last updated: 1 January 2026", bloques: [["h", "1. Scope"], ["p", "Provisional text."]] },
};
