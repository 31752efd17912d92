// Product and manufacturing information (dimensions, geometric tolerances, datums, notes) as the
// file's own AP242 entities state it, read after the transfer and written as pmi.json.
#pragma once

#include <Standard_Transient.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Ax3.hxx>
#include <gp_Pnt.hxx>

#include <string>
#include <vector>

// A number as the file writes it: in its own unit, converted to millimetres (degrees for angles),
// and with the decimal places the file asks to show (-1 when it says nothing).
struct PmiValue {
  double value = 0.0;  // in the unit named by unit
  double mm = 0.0;     // millimetres for lengths, degrees for angles
  std::string unit;    // "mm", "in", "cm", "m", "ft", "deg", "rad", or "" for a bare number
  int decimals = -1;
};

// One letter of a datum frame with the modifiers written after it (e.g. "M" for maximum material).
struct PmiDatumRef {
  std::string letter;
  std::vector<std::string> modifiers;
};

struct PmiAnnotation {
  std::string id;    // "#" and the entity's instance number in the file
  std::string kind;  // "dimension", "tolerance", "datum", "datumTarget" or "note"
  std::string type;  // e.g. "diameter", "linear distance", "position", "flatness"
  std::string name;  // the file's own name for it
  std::string text;  // as a drawing shows it, in the file's own unit
  // Dimensions: nominal, then upper and lower deviation (both present or both absent).
  bool hasNominal = false;
  PmiValue nominal;
  bool hasDeviations = false;
  PmiValue upper, lower;
  std::string limitsAndFits;  // e.g. "H7" for a fit given as a tolerance class
  // Tolerances: the tolerance value, zone form and further values (projected zone, unit area).
  bool hasValue = false;
  PmiValue value;
  std::string zone;  // "" or the file's zone form, e.g. "cylindrical or circular"
  std::vector<PmiValue> extras;
  std::vector<std::string> modifiers;  // e.g. "M", "F", "AVG", "MAX", "SEP REQT", "(Oriented)"
  std::vector<PmiDatumRef> frame;
  // Faces and edges of the transferred model it is attached to.
  std::vector<TopoDS_Shape> shapes;
  // The file's entities it stands for: itself, or every feature of a datum's letter.
  std::vector<Handle(Standard_Transient)> entities;
  // Its label as the file presents it, in millimetres in the frame of the part's representation:
  // the annotation plane (origin, normal, the text's x direction), the drawn lines and the drawn
  // filled areas (three corners a triangle).
  bool hasPlane = false;
  gp_Ax3 plane;
  std::vector<std::vector<gp_Pnt>> polylines;
  std::vector<gp_Pnt> triangles;
};

// A saved view: a camera of the file and the annotations it shows. The camera is the file's view
// reference system in millimetres in the frame of the part's representation: it looks along the
// negative z of that system, the y axis up.
struct PmiView {
  std::string id;  // "#" and the camera's instance number
  std::string name;
  bool parallel = true;  // parallel (orthographic) or central (perspective) projection
  gp_Ax3 camera;
  double viewPlaneDistance = 0.0;  // millimetres along z to the view plane
  double windowWidth = 0.0, windowHeight = 0.0;  // the view window on that plane, millimetres
  std::vector<std::size_t> annotations;  // indices in gAnnotations
};

// The saved views of the file, once readPmiOf has run on it.
extern std::vector<PmiView> gViews;

// Every annotation of the file, once readPmiOf has run on it.
extern std::vector<PmiAnnotation> gAnnotations;

// Why the PMI could not be read, in words; empty when it was read or there was none.
extern std::string gPmiFailure;
