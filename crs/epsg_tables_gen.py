#!/usr/bin/env python3
"""Writes crs/epsg_tables.cpp, the built-in EPSG rows, from PROJ's database.

Usage: crs/epsg_tables_gen.py [path/to/proj.db] > crs/epsg_tables.cpp

The database (Debian package proj-data, /usr/share/proj/proj.db) is read only
here; the build compiles the committed output and never needs PROJ. The rows
are fixed by the code lists below, in this order; the values come from the
database, converted as the tables hold them:

- lengths in metres, angles of units in radians, ellipsoids by semi-major axis
  and inverse flattening (0 for a sphere), prime meridians in degrees;
- projection parameters in the angular unit of the base geographic system and
  the linear unit of the projected system;
- TOWGS84 as seven position-vector values (metres, arc-seconds, ppm), taken
  from the Helmert transformation to WGS 84 with the widest area of use;
- every double rounded to 14 significant digits.
"""
import math
import sqlite3
import sys

# Row order of each table: EPSG codes as "a-b" ranges and single codes.
UNIT_CODES = """1025 1031 1033 9001-9003 9005 9014 9030-9031 9033-9043 9050-9053 9060-9063 9070
9080-9087 9093-9099 9101-9106 9109 9112-9114 9122 9204-9211 9300-9302"""

ELLIPSOID_CODES = """1024 7001-7016 7018-7022 7024-7025 7027-7036 7041-7059"""

PRIME_MERIDIAN_CODES = """8901-8914"""

DATUM_CODES = """1024-1026, 1029, 1031-1038, 1041-1048, 1052-1053, 1055-1058, 1060-1078, 1081, 1095,
1100, 1111, 1116-1118, 1120, 6001-6016, 6018-6022, 6024-6025, 6027-6036, 6041-6045, 6047,
6052-6055, 6120-6176, 6178-6185, 6188-6216, 6218-6289, 6291-6304, 6306-6319, 6322, 6324, 6326,
6600-6616, 6618-6661, 6663-6668, 6670-6765, 6801-6811, 6813-6821, 6896, 6901-6904"""

GEOGRAPHIC_CODES = """3819, 3821, 3824, 3889, 3906, 4001-4016, 4018-4025, 4027-4034, 4036,
4041-4047, 4052-4055, 4075, 4081, 4120-4124, 4127-4139, 4141-4171, 4173-4176, 4178-4184,
4188-4216, 4218-4225, 4227, 4229-4233, 4236-4259, 4261-4286, 4288-4289, 4292-4293, 4295,
4297-4304, 4306-4319, 4322, 4324, 4326, 4463, 4470, 4475, 4483, 4490, 4555, 4558, 4600-4633,
4635-4646, 4657-4765, 4801-4811, 4813-4821, 4823-4824, 4901-4904, 5013, 5132, 5228-5229, 5233,
5246, 5252, 5264, 5324, 5340, 5354, 5360, 5365, 5371, 5373, 5381, 5393, 5451, 5464, 5467,
5489, 5524, 5527, 5546, 5561, 5593, 5681, 5886, 6135, 6207, 6318, 6322, 6325, 6365"""

PROJECTED_CODES = """2000-2035, 2039-2064, 2066-2138, 2154-2162, 2164-2180, 2188-2190, 2192-2291,
2294-2549, 2551-2962, 2964-2973, 2975-2981, 2983-3034, 3036-3138, 3140-3294, 3296-3407,
3411-3570, 3577-3784, 3787-3791, 3793-3802, 3812, 3814-3816, 3825-3829, 3832-3852, 3854,
3857, 3873-3885, 3890-3893, 3907-3912, 3920, 3942-3950, 3968-3970, 3976, 3978-3979,
3985-3989, 3991-3992, 3994-3997, 4026, 4037-4038, 4048-4051, 4056-4063, 4071, 4082-4083,
4093-4096, 4217, 4399-4415, 4417-4434, 4437-4439, 4455-4457, 4462, 4467, 4471, 4474,
4484-4489, 4491-4554, 4559, 4568-4589, 4647, 4652-4656, 4766-4800, 4812, 4822, 4826, 4839,
4855-4880, 5014-5016, 5018, 5041-5042, 5048, 5069-5072, 5105-5130, 5167-5188, 5223,
5234-5235, 5243, 5247, 5253-5259, 5266, 5269-5275, 5292-5311, 5316, 5320-5321, 5325,
5329-5331, 5337, 5343-5349, 5355-5357, 5361-5362, 5367, 5382-5383, 5387-5389, 5396,
5456-5463, 5466, 5469, 5479-5482, 5490, 5518-5520, 5523, 5531-5539, 5550-5552, 5559,
5562-5583, 5588-5589, 5596, 5623-5625, 5627, 5629, 5631-5632, 5634, 5637, 5639, 5641,
5643-5644, 5646, 5649-5655, 5659, 5663-5680, 5682-5685, 5700, 5825, 5836-5837, 5839, 5842,
5844, 5858, 5875-5877, 5879, 5887, 5890, 5921-5940, 6050-6125, 6128-6129, 6141, 6204,
6210-6211, 6316, 6328-6348, 6350-6356, 6362, 6366-6372, 6381-6387, 6391, 6393-6621,
6625-6637, 20004-20032, 20064-20092, 20135-20138, 20248-20258, 20348-20358, 20436-20440,
20499, 20538-20539, 20790-20791, 20822-20824, 20934-20936, 21035-21037, 21095-21097, 21100,
21148-21150, 21291-21292, 21413-21423, 21453-21463, 21473-21483, 21500, 21780-21782,
21817-21818, 21891-21894, 21896-21899, 22032-22033, 22091-22092, 22171-22177, 22181-22187,
22191-22197, 22234-22236, 22275, 22277, 22279, 22281, 22283, 22285, 22287, 22289, 22291,
22293, 22332, 22391-22392, 22521-22525, 22770, 22780, 22991-22994, 23028-23038, 23090,
23095, 23239-23240, 23700, 23830-23853, 23866-23872, 23877-23884, 23886-23894, 23946-23948,
24047-24048, 24100, 24200, 24305-24306, 24311-24313, 24342-24347, 24370-24383, 24500,
24547-24548, 24571, 24600, 24718-24720, 24817-24821, 24877-24882, 24891-24893, 25000, 25231,
25391-25395, 25700, 25828-25838, 25884, 25932, 26191-26195, 26237, 26331-26332, 26391-26393,
26432, 26591-26592, 26632, 26692, 26701-26722, 26729-26760, 26766-26787, 26791-26799,
26801-26803, 26811-26815, 26819-26826, 26830-26837, 26841-26870, 26891-26899, 26901-26923,
26929-26946, 26948-26998, 27037-27040, 27120, 27205-27232, 27258-27260, 27291-27292,
27391-27398, 27429, 27492-27493, 27500, 27561-27564, 27571-27574, 27581-27584, 27591-27594,
27700, 28191-28193, 28232, 28348-28358, 28402-28432, 28462-28492, 28600, 28991-28992,
29168-29172, 29187-29195, 29220-29221, 29333, 29371, 29373, 29375, 29377, 29379, 29381,
29383, 29385, 29700, 29702, 29738-29739, 29849-29850, 29871-29873, 29900-29903, 30161-30179,
30200, 30339-30340, 30491-30494, 30729-30732, 30791-30792, 30800, 31028, 31121, 31154,
31170-31171, 31251-31259, 31265-31268, 31275-31279, 31281-31297, 31370, 31461-31469,
31528-31529, 31600, 31700, 31838-31839, 31900-31901, 31965-32003, 32005-32031, 32033-32058,
32061-32062, 32064-32067, 32074-32077, 32081-32086, 32098-32100, 32104, 32107-32130,
32133-32158, 32161, 32164-32167, 32180-32199, 32201-32260, 32301-32360, 32401-32460,
32501-32560, 32601-32661, 32664-32667, 32701-32761, 32766"""

# Names the tables keep where later dataset versions renamed an entry.
UNIT_NAMES = {9122: "degree"}

# Values the tables keep where they differ from what the database gives: the
# inverse flattening of ellipsoids defined by two axes in feet, as first
# derived (the last of 14 digits differs), and Madrid's longitude before the
# dataset revised it, which WKT texts written by earlier versions still carry.
INVERSE_FLATTENING = {7009: 294.97869716468, 7034: 293.46630765564, 7042: 300.80172554335,
                      7055: 293.46630765564}
PRIME_MERIDIAN_LONGITUDE = {8905: -3.6879388888889}

# Base geographic systems that later dataset versions moved to a system outside
# the table, mapped back to the one they were defined on.
BASE_SYSTEMS = {9702: 4258}  # ETRF2000-PL: the Polish CS2000 and CS92 grids were on ETRS89

# EPSG conversion methods and the table's own method numbers.
TABLE_METHOD = {
    1024: 2,   # Popular Visualisation Pseudo Mercator
    1026: 3,   # Mercator (Spherical)
    9804: 4,   # Mercator (variant A)
    9805: 5,   # Mercator (variant B)
    1044: 6,   # Mercator (variant C)
    9801: 7,   # Lambert Conic Conformal (1SP)
    9802: 8,   # Lambert Conic Conformal (2SP)
    9826: 9,   # Lambert Conic Conformal (West Orientated)
    9806: 10,  # Cassini-Soldner
    9807: 11,  # Transverse Mercator
    9808: 12,  # Transverse Mercator (South Orientated)
    9809: 13,  # Oblique Stereographic
    9810: 14,  # Polar Stereographic (variant A)
    9829: 15,  # Polar Stereographic (variant B)
    9830: 16,  # Polar Stereographic (variant C)
    9812: 17,  # Hotine Oblique Mercator (variant A)
    9815: 18,  # Hotine Oblique Mercator (variant B)
    9822: 19,  # Albers Equal Area
}

# EPSG parameter codes and their slot among the nine table parameters:
# lat0, lon0, k0, FE, FN, lat1, lat2, azimuth, grid angle.
PARAMETER_SLOT = {
    8801: 0, 8811: 0, 8821: 0, 8832: 0,
    8802: 1, 8812: 1, 8822: 1, 8833: 1,
    8805: 2, 8815: 2,
    8806: 3, 8816: 3, 8826: 3,
    8807: 4, 8817: 4, 8827: 4,
    8823: 5,
    8824: 6,
    8813: 7,
    8814: 8,
}

# Datum names the tables keep where later dataset versions renamed a datum.
DATUM_NAMES = {6277: "OSGB 1936"}

# Datums whose TOWGS84 is the named transformation rather than the widest one:
# the countrywide seven-parameter shifts that replaced older mean values.
PREFERRED_SHIFTS = {6277: 1314, 6314: 1777}  # OSGB36 to WGS 84 (6), DHDN to WGS 84 (2)

# Helmert methods giving TOWGS84: geocentric translations, position vector,
# coordinate frame (rotations of the opposite sign).
HELMERT_METHODS = {9603: 1, 9606: 1, 9607: -1}


def codes(text):
    out = []
    for item in text.replace(",", " ").split():
        if "-" in item:
            a, b = item.split("-")
            out.extend(range(int(a), int(b) + 1))
        else:
            out.append(int(item))
    return out


def g14(x):
    """A double as the tables hold it: 14 significant digits, a C++ literal."""
    x = float("%.14g" % x)
    if x == 0:
        return "0.0"
    text = repr(x)
    return text if ("." in text or "e" in text or "inf" in text) else text + ".0"


def c_string(text):
    text.encode("ascii")  # the tables are plain ASCII
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def authority(code):
    return c_string("EPSG::%d" % code)


class Db:
    def __init__(self, path):
        self.db = sqlite3.connect(path)

    def one(self, sql, *args):
        row = self.db.execute(sql, args).fetchone()
        if row is None:
            raise SystemExit("not in the database: %s %s" % (sql, args))
        return row

    def all(self, sql, *args):
        return self.db.execute(sql, args).fetchall()

    def unit_factor(self, code):
        return self.one("select conv_factor from unit_of_measure where auth_name='EPSG' and code=?", code)[0]


def sexagesimal_to_degrees(value):
    """EPSG unit 9110: sign, degrees, then minutes and seconds as D.MMSSsss."""
    text = "%.10f" % abs(value)
    degrees, fraction = text.split(".")
    minutes = int(fraction[0:2])
    seconds = float(fraction[2:4] + "." + fraction[4:])
    result = int(degrees) + minutes / 60.0 + seconds / 3600.0
    return -result if value < 0 else result


def angle_to_radians(db, value, unit):
    if unit == 9110:
        return math.radians(sexagesimal_to_degrees(value))
    if unit in (9102, 9122):
        return math.radians(value)
    return value * db.unit_factor(unit)


def unit_rows(db):
    rows = []
    for code in codes(UNIT_CODES):
        name, factor = db.one("select name, conv_factor from unit_of_measure where auth_name='EPSG' and code=?", code)
        rows.append((UNIT_NAMES.get(code, name), factor, code))
    return rows


def ellipsoid_rows(db):
    rows = []
    for code in codes(ELLIPSOID_CODES):
        name, a, unit, invf, b = db.one(
            "select name, semi_major_axis, uom_code, inv_flattening, semi_minor_axis from ellipsoid "
            "where auth_name='EPSG' and code=?", code)
        factor = db.unit_factor(unit)
        if invf is None:
            invf = 0.0 if a == b else a / (a - b)
        invf = INVERSE_FLATTENING.get(code, invf)
        rows.append((name, a * factor, invf, code))
    return rows


def prime_meridian_rows(db):
    rows = []
    for code in codes(PRIME_MERIDIAN_CODES):
        name, longitude, unit = db.one(
            "select name, longitude, uom_code from prime_meridian where auth_name='EPSG' and code=?", code)
        degrees = math.degrees(angle_to_radians(db, longitude, unit))
        rows.append((name, PRIME_MERIDIAN_LONGITUDE.get(code, degrees), code))
    return rows


def extent_area(db, table, code):
    best = 0.0
    for south, north, west, east in db.all(
            "select e.south_lat, e.north_lat, e.west_lon, e.east_lon from usage u join extent e "
            "on e.auth_name = u.extent_auth_name and e.code = u.extent_code "
            "where u.object_table_name=? and u.object_auth_name='EPSG' and u.object_code=?", table, code):
        width = east - west if east >= west else east + 360 - west
        best = max(best, (north - south) * width * math.cos(math.radians((north + south) / 2)))
    return best


def helmert_to_wgs84(db, datum_code):
    """Seven position-vector values from the widest Helmert transformation of a
    geographic system on the datum into WGS 84, or None."""
    candidates = db.all(
        "select h.code, h.method_code, h.tx, h.ty, h.tz, h.translation_uom_code, h.rx, h.ry, h.rz, "
        "h.rotation_uom_code, h.scale_difference, h.scale_difference_uom_code "
        "from helmert_transformation_table h join geodetic_crs g "
        "on g.auth_name = h.source_crs_auth_name and g.code = h.source_crs_code "
        "where h.auth_name='EPSG' and h.deprecated=0 and h.target_crs_auth_name='EPSG' "
        "and h.target_crs_code=4326 and g.datum_auth_name='EPSG' and g.datum_code=? "
        "and h.method_code in (9603, 9606, 9607)", datum_code)
    if datum_code == 6326:
        return [0.0] * 7  # WGS 84 itself
    if not candidates:
        return None
    # The preferred shift, else the widest area, then the earliest code.
    candidates.sort(key=lambda c: (c[0] != PREFERRED_SHIFTS.get(datum_code),
                                   -extent_area(db, "helmert_transformation", c[0]), c[0]))
    code, method, tx, ty, tz, tunit, rx, ry, rz, runit, ds, sunit = candidates[0]
    metres = db.unit_factor(tunit)
    values = [tx * metres, ty * metres, tz * metres]
    if method == 9603:
        return values + [0.0, 0.0, 0.0, 0.0]
    arcsec = db.unit_factor(runit) / db.unit_factor(9104)
    sign = HELMERT_METHODS[method]
    values += [sign * r * arcsec for r in (rx, ry, rz)]
    values.append(ds * db.unit_factor(sunit) / 1e-6)
    return values


def datum_rows(db, ellipsoid_index, meridian_index):
    rows = [("Local Datum", 0, -1, -1, None, None)]
    for code in codes(DATUM_CODES):
        name, ellipsoid, meridian = db.one(
            "select name, ellipsoid_code, prime_meridian_code from geodetic_datum "
            "where auth_name='EPSG' and code=?", code)
        if name.endswith(" ensemble"):  # later dataset versions renamed the ensembles
            name = name[: -len(" ensemble")]
        name = DATUM_NAMES.get(code, name)
        towgs84 = helmert_to_wgs84(db, code)
        if towgs84 is None and int(meridian) != 8901 and name.endswith(")"):
            # A datum on another prime meridian shares the shift of its Greenwich twin.
            twin = name[: name.rfind(" (")]
            for (twin_code,) in db.all(
                    "select code from geodetic_datum where auth_name='EPSG' and name=? "
                    "and prime_meridian_code='8901'", twin):
                towgs84 = helmert_to_wgs84(db, twin_code)
                if towgs84:
                    break
        rows.append((name, 1, ellipsoid_index[int(ellipsoid)], meridian_index[int(meridian)], towgs84, code))
    return rows


def axis_unit(db, cs_code):
    return int(db.one("select uom_code from axis where auth_name='EPSG' and coordinate_system_code=? "
                      "order by coordinate_system_order", cs_code)[0])


def geographic_row(db, code, datum_index, unit_index):
    name, datum, cs = db.one("select name, datum_code, coordinate_system_code from geodetic_crs "
                             "where auth_name='EPSG' and code=?", code)
    unit = axis_unit(db, cs)
    grad = db.unit_factor(9105)
    # Sexagesimal and supplier-defined degree axes are held as plain degrees.
    unit_row = unit_index[9105] if abs(db.unit_factor(unit) - grad) < 1e-15 else unit_index[9102]
    return (name, datum_index[int(datum)], -1, 1, [0.0] * 9, unit_row, code)


def projected_row(db, code, system_index, systems, unit_index, unit_factor):
    name, cs, base, conversion = db.one(
        "select name, coordinate_system_code, geodetic_crs_code, conversion_code from projected_crs "
        "where auth_name='EPSG' and code=?", code)
    base = BASE_SYSTEMS.get(int(base), int(base))
    base_row = system_index[base]
    base_unit = unit_factor[systems[base_row][5]]
    unit = axis_unit(db, cs)
    conv = db.one("select * from conversion_table where auth_name='EPSG' and code=?", conversion)
    method = int(conv[5])
    if method not in TABLE_METHOD:
        raise SystemExit("EPSG::%d uses unsupported method %d" % (code, method))
    parameters = [0.0] * 9
    for i in range(7):
        param, value, value_unit = conv[7 + 5 * i], conv[8 + 5 * i], conv[10 + 5 * i]
        if param is None:
            continue
        slot = PARAMETER_SLOT[int(param)]
        value_unit = int(value_unit)
        kind = db.one("select type from unit_of_measure where auth_name='EPSG' and code=?", value_unit)[0]
        if kind == "angle":
            value = angle_to_radians(db, value, value_unit) / base_unit
        elif kind == "length" and value_unit != unit:
            value = value * db.unit_factor(value_unit) / db.unit_factor(unit)
        elif kind == "scale" and value_unit != 9201:
            raise SystemExit("EPSG::%d: scale factor in unit %d" % (code, value_unit))
        parameters[slot] = value
    return (name, systems[base_row][1], base_row, TABLE_METHOD[method], parameters, unit_index[unit], code)


def system_rows(db, datum_index, unit_index, unit_factor):
    systems = [("Local Coordinates", 0, -1, 0, [0.0] * 9, unit_index[9001], None)]
    index = {}
    for code in codes(GEOGRAPHIC_CODES):
        index[code] = len(systems)
        systems.append(geographic_row(db, code, datum_index, unit_index))
    for code in codes(PROJECTED_CODES):
        row = projected_row(db, code, index, systems, unit_index, unit_factor)
        index[code] = len(systems)
        systems.append(row)
    return systems


def main():
    db = Db(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/proj/proj.db")
    units = unit_rows(db)
    ellipsoids = ellipsoid_rows(db)
    meridians = prime_meridian_rows(db)
    unit_index = {code: i for i, (_, _, code) in enumerate(units)}
    unit_factor = [g for _, g, _ in units]
    ellipsoid_index = {r[3]: i for i, r in enumerate(ellipsoids)}
    meridian_index = {r[2]: i for i, r in enumerate(meridians)}
    datums = datum_rows(db, ellipsoid_index, meridian_index)
    datum_index = {r[5]: i for i, r in enumerate(datums) if r[5] is not None}
    systems = system_rows(db, datum_index, unit_index, unit_factor)

    version = db.one("select value from metadata where key='EPSG.VERSION'")[0]
    out = sys.stdout
    out.write("// Generated by crs/epsg_tables_gen.py from the EPSG dataset %s; do not edit.\n" % version)
    out.write('#include "crs/epsg_tables.h"\n\n')
    out.write("const EpsgUnitRow EpsgUnits[kEpsgUnitCount] = {\n")
    for name, factor, code in units:
        out.write("    {%s, %s, %s},\n" % (c_string(name), g14(factor), authority(code)))
    out.write("};\n\nconst EpsgEllipsoidRow EpsgEllipsoids[kEpsgEllipsoidCount] = {\n")
    for name, a, invf, code in ellipsoids:
        out.write("    {%s, %s, %s, %s},\n" % (c_string(name), g14(a), g14(invf), authority(code)))
    out.write("};\n\nconst EpsgPrimeMeridianRow EpsgPrimeMeridians[kEpsgPrimeMeridianCount] = {\n")
    for name, longitude, code in meridians:
        out.write("    {%s, %s, %s},\n" % (c_string(name), g14(longitude), authority(code)))
    out.write("};\n\nconst EpsgDatumRow EpsgDatums[kEpsgDatumCount] = {\n")
    for name, kind, ellipsoid, meridian, towgs84, code in datums:
        shift = ", ".join(g14(v) for v in (towgs84 or [0.0] * 7))
        out.write("    {%s, %d, %d, %d, %s, {%s}, %s},\n" % (
            c_string(name), kind, ellipsoid, meridian, "true" if towgs84 else "false", shift,
            authority(code) if code else '""'))
    out.write("};\n\nconst EpsgSystemRow EpsgSystems[kEpsgSystemCount] = {\n")
    for name, datum, base, method, parameters, unit, code in systems:
        out.write("    {%s, %d, %d, %d, {%s}, %d, %s},\n" % (
            c_string(name), datum, base, method, ", ".join(g14(v) for v in parameters), unit,
            authority(code) if code else '""'))
    out.write("};\n")
    counts = [len(units), len(ellipsoids), len(meridians), len(datums), len(systems)]
    sys.stderr.write("rows: %s, datums with TOWGS84: %d\n" % (counts, sum(1 for d in datums if d[4])))


if __name__ == "__main__":
    main()
