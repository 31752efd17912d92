/*
 * Turns one body's volume integration into a record and its two text forms. The result arrives
 * through a future, is combined with the caller's area and box, and is then formatted as JSON or
 * as a diagnostic line.
 */
#include "geometry/props.h"

#include "base/timing.h"
#include "package/json.h"

#include <BRepGProp.hxx>
#include <Standard_ErrorHandler.hxx>

#include <locale>
#include <sstream>

std::map<std::string, GeomInfo> gGeomInfo;

std::future<GProp_GProps> volumeProperties(const TopoDS_Shape& body, std::launch how)
{
  // The capture copies the shape handle, which shares its geometry with the caller's body.
  return std::async(how, [body] {
    OCC_CATCH_SIGNALS
    return timed(kStageProperties, [&] {
      GProp_GProps volume;
      BRepGProp::VolumeProperties(body, volume, false, false, false);
      return volume;
    });
  });
}

BodyProps bodyProps(const GProp_GProps& volume, double area, const double box[6])
{
  BodyProps p;
  p.volume = volume.Mass();
  p.centroid = volume.CentreOfMass().XYZ();
  p.area = area;
  for (int i = 0; i < 6; ++i)
    p.box[i] = box[i];
  return p;
}

std::string propsJson(const BodyProps& p)
{
  std::string s = "{\"volume\":" + num(p.volume) + ",\"area\":" + num(p.area) +
                  ",\"centroid\":" + vec(p.centroid) + ",\"bbox\":[";
  for (int i = 0; i < 6; ++i)
    s += (i ? "," : "") + num(p.box[i]);
  return s + "]}";
}

std::string debugLine(std::size_t faceCount, const BodyProps& p)
{
  std::ostringstream s;
  // The classic locale keeps the decimal point a dot and adds no digit grouping, whatever the
  // global locale is.
  s.imbue(std::locale::classic());
  s << "body faces=" << faceCount << " V=" << p.volume << " bbox " << p.box[3] - p.box[0] << " x "
    << p.box[4] - p.box[1] << " x " << p.box[5] - p.box[2] << "\n";
  return s.str();
}
