import { TEXTOS } from "./textos.js";

document.querySelector("h1").textContent = TEXTOS.es.titulo;
