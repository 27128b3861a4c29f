// The self-update against vantrel-servicios, signed with the build tree's development key.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "actualizar/actualizar.h"
#include "apoyo/servicios.h"
#include "fixtures/actualizar/minisign.h"
#include "red/http.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Posts an offer to the services' control endpoint. A fatal assertion in this void helper only
// returns from the helper, so the calling test goes on after a failed offer.
void ofrecer(const std::string& base, const Json& oferta) {
  red::Peticion p;
  p.metodo = "POST";
  p.url = base + "/control/actualizacion";
  p.cabeceras = {"Content-Type: application/json"};
  p.cuerpo = oferta.dump();
  auto r = red::enviar(p);
  ASSERT_TRUE(r) << r.fallo();
  ASSERT_EQ(r->estado, 200) << r->cuerpo;
}

// Runs in order: with no offer the answer is null; an offer whose signed version differs from the
// feed is refused before the finish callback runs; then a real offer is downloaded, verified and
// installed.
TEST(ActualizacionConServicios, OfertaFirmadaDescargadaEInstalada) {
  pruebas::CarpetaTemporal carpeta;
  const fs::path marca = carpeta.ruta() / "marca";
  fs::create_directories(carpeta.ruta() / "tmp");
  // Points temporary files into the test folder; it is unset right after the update finishes.
  setenv("TMPDIR", (carpeta.ruta() / "tmp").c_str(), 1);
  // Gives the services a path for the marker file, which the test finally expects to hold
  // "instalado 0.2.0".
  pruebas::Servicios servicios({"--marca-instalador", marca.string()});

  Ajustes ajustes;
  ajustes.api_base = servicios.base();
  // Reads the build tree's development public key and Base64-encodes it into the settings.
  ajustes.clave_publica =
      pruebas::a_base64(pruebas::leer_archivo(fs::path(VANTREL_CLAVES_DIR) / "actualizacion.pub"));

  auto nada = buscar_actualizacion(ajustes);
  ASSERT_TRUE(nada) << nada.fallo();
  EXPECT_TRUE(nada->is_null());

  // Signed for another version than the feed announces: refused, nothing runs.
  ofrecer(servicios.base(), {{"version", "0.2.0"}, {"version_firmada", "0.3.0"}});
  bool terminado = false;
  // An empty emitter is passed here; only the finish callback is observed.
  auto rechazada = actualizar(ajustes, {}, [&] { terminado = true; });
  ASSERT_FALSE(rechazada);
  EXPECT_NE(rechazada.fallo().find("es de la versión 0.3.0"), std::string::npos)
      << rechazada.fallo();
  EXPECT_FALSE(terminado);

  ofrecer(servicios.base(), {{"version", "0.2.0"}, {"notas", "Mejoras"}});
  auto oferta = buscar_actualizacion(ajustes);
  ASSERT_TRUE(oferta) << oferta.fallo();
  EXPECT_EQ(*oferta, Json({{"version", "0.2.0"}, {"notas", "Mejoras"}}));

  int eventos = 0;
  auto hecha = actualizar(
      ajustes, [&](const std::string&, const Json&) { ++eventos; }, [&] { terminado = true; });
  unsetenv("TMPDIR");
  ASSERT_TRUE(hecha) << hecha.fallo();
  EXPECT_TRUE(terminado);
  EXPECT_GE(eventos, 1);
  // Polls up to 200 × 25 ms = 5 s, because the marker can appear after actualizar has returned.
  for (int i = 0; i < 200 && !fs::exists(marca); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(pruebas::leer_archivo(marca), "instalado 0.2.0\n");
}

}  // namespace
}  // namespace vantrel
