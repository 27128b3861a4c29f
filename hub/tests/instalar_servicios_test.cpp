// One installation end to end against the real vantrel-servicios: a session, a download
// ticket for a Linux release, the package it serves, then the scan and the uninstall.
#include <gtest/gtest.h>

#include "apoyo/servicios.h"
#include "fixtures/instalar/apoyo.h"
#include "instalar/instalar.h"
#include "red/http.h"

namespace vantrel {
namespace {

// Sends a JSON POST, with a bearer token only when one is given. A transport failure is recorded
// and yields a null value. A non-200 status is recorded, but its body is still parsed.
Json pedir(const std::string& url, const std::string& cuerpo, const std::string& token = {}) {
  red::Peticion p;
  p.metodo = "POST";
  p.url = url;
  p.cuerpo = cuerpo;
  p.cabeceras = {"Content-Type: application/json"};
  if (!token.empty()) p.cabeceras.push_back("Authorization: Bearer " + token);
  auto r = red::enviar(p);
  EXPECT_TRUE(r.ok()) << r.fallo();
  if (!r.ok()) return nullptr;
  EXPECT_EQ(r->estado, 200) << r->cuerpo;
  // The false argument makes parse return a value instead of throwing, so a non-JSON body just
  // lacks the keys that the callers' ASSERTs then check.
  return Json::parse(r->cuerpo, nullptr, false);
}

TEST(InstalarDesdeServicios, EcoParaLinux) {
  pruebas::Servicios servicios;
  pruebas::Temporal t;
  std::filesystem::create_directories(t.raiz() / "tmp");
  // Extraction happens below the temporary folder, so it is removed with it.
  setenv("TMPDIR", (t.raiz() / "tmp").c_str(), 1);
  Ajustes ajustes = pruebas::ajustes_en(t.raiz());

  Json sesion = pedir(servicios.base() + "/control/sesion", R"({"cuenta":"lucia@vantrel.test"})");
  ASSERT_TRUE(sesion.contains("acceso")) << sesion.dump();
  // The session's "acceso" token authorises asking for this release's download ticket.
  Json ticket = pedir(servicios.base() + "/lanzamientos/eco-1.3.0-linux/descarga", "{}",
                      sesion["acceso"].get<std::string>());
  ASSERT_TRUE(ticket.contains("url")) << ticket.dump();

  std::vector<std::string> avisos;
  // The ticket's url, sha256 and byte count go straight to instalar.
  auto r = instalar(ajustes, [&](const std::string& e, const Json&) { avisos.push_back(e); },
                    ticket["url"], ticket["sha256"], ticket["bytes"]);
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->dump(), R"({"instalados":["Eco.vst3","Eco.clap"],"omitidos":["Eco.component","LEEME.txt"]})");
  EXPECT_EQ(avisos, std::vector<std::string>{"pidiendo-permisos"});
  EXPECT_TRUE(std::filesystem::exists(ajustes.carpeta_vst3 / "Eco.vst3" / "Contents" / "x86_64-linux" / "Eco.so"));

  Json escaneo = instalados(ajustes, "eco");
  ASSERT_EQ(escaneo.size(), 2u) << escaneo.dump();
  // The VST3 entry comes first and carries 1.3.0, the version of the release just downloaded.
  EXPECT_EQ(escaneo[0]["version"], "1.3.0");
  EXPECT_EQ(escaneo[1]["formato"], "clap");

  auto quitado = desinstalar(ajustes, "eco");
  ASSERT_TRUE(quitado.ok()) << quitado.fallo();
  // desinstalar answers the formats it removed, in scan order. Afterwards the scan is empty.
  EXPECT_EQ(quitado->dump(), R"(["vst3","clap"])");
  EXPECT_EQ(instalados(ajustes, "eco"), Json::array());
}

}  // namespace
}  // namespace vantrel
