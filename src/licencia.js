export const LICENCIA = { version: "0", es: { titulo: "", fecha: "", bloques: [] }, en: { titulo: "", fecha: "", bloques: [] } };
