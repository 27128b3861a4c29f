export const TEXTOS = { es: { titulo: "Vantrel Hub" }, en: { titulo: "Vantrel Hub" } };
