#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets of other families' readers into
<folder>/fuzz_format_igor, fuzz_format_jpk and fuzz_format_nt_mdt:
    tools/make_format_seeds.py fuzz/corpus
Small files built as the readers' tests build theirs: an Asylum image wave, a
force wave, a version 2 wave; JPK images in both byte orders; NT-MDT files of
MDA and scanned frames; a JPK force archive of two segments."""
import os
import struct
import sys
import zipfile

out = sys.argv[1]
for target in ('fuzz_format_igor', 'fuzz_format_jpk', 'fuzz_format_nt_mdt'):
    os.makedirs(os.path.join(out, target), exist_ok=True)

def seal(b, n, at, e):
    b[at:at+2] = b'\0\0'
    s = sum(struct.unpack(e + '%dH' % (n // 2), bytes(b[:n]))) & 0xffff
    b[at:at+2] = struct.pack(e + 'H', (-s) & 0xffff)
def wave5(e, typ, dims, vals, fmt, labels=None, note=b'', dunit=b'm', xunit=b'm', yunit=b'm'):
    data = struct.pack(e + '%d%s' % (len(vals), fmt), *vals)
    lab = [b''] * 4
    if labels:
        d, names = labels
        lab[d] = b'\0' * 32 + b''.join(n.ljust(32, b'\0') for n in names)
    b = bytearray(384)
    struct.pack_into(e + 'hhiiii4i4iiii', b, 0, 5, 0, 320 + len(data), 0, len(note), 0, 0, 0, 0, 0, *[len(x) for x in lab], 0, 0, 0)
    npts = 1
    for d in dims: npts *= d
    struct.pack_into(e + 'i', b, 64 + 12, npts)
    struct.pack_into(e + 'h', b, 64 + 16, typ)
    b[64 + 28:64 + 28 + 5] = b'wave0'
    struct.pack_into(e + '4i', b, 64 + 68, *(list(dims) + [0] * (4 - len(dims))))
    struct.pack_into(e + '4d', b, 64 + 84, 1e-8, 1e-8, 1, 1)
    b[64 + 148:64 + 148 + len(dunit)] = dunit
    b[64 + 152:64 + 152 + len(xunit)] = xunit
    b[64 + 156:64 + 156 + len(yunit)] = yunit
    seal(b, 384, 2, e)
    return bytes(b) + data + note + b''.join(lab)
note = b'ScanSize: 2e-06\rScanAngle: 30\rDate:2021-10-11\rTime:3:52:01 PM\rUserIn0Unit: mV\r'
open(out + '/fuzz_format_igor/asylum-3x2x2', 'wb').write(wave5('<', 2, (3, 2, 2), [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12], 'f', (2, [b'HeightRetrace', b'PhaseTrace']), note))
open(out + '/fuzz_format_igor/force-4x3-big', 'wb').write(wave5('>', 4, (4, 3), list(range(12)), 'd', (1, [b'Raw', b'Defl', b'ZSnsr']), b'Direction: 1\r', xunit=b's'))
open(out + '/fuzz_format_igor/int16-unsigned-2x2', 'wb').write(wave5('<', 0x50, (2, 2), [1, 2, 3, 65535], 'H', dunit=b'nm', xunit=b'\xb5m'))
# version 2, one dimension
data = struct.pack('<3f', 1, 2, 3)
b = bytearray(126)
struct.pack_into('<hiii', b, 0, 2, 126 + len(data), 8, 0)
struct.pack_into('<h', b, 16, 2)
b[16 + 6:16 + 11] = b'wave1'
b[16 + 34:16 + 36] = b'pA'
b[16 + 38:16 + 39] = b's'
struct.pack_into('<i', b, 16 + 42, 3)
struct.pack_into('<d', b, 16 + 48, 0.001)
seal(b, 126, 14, '<')
open(out + '/fuzz_format_igor/version2-curve', 'wb').write(bytes(b) + data + b'\0' * 16 + b'Bias: 1\r')

# JPK: a thumbnail directory of file-wide tags, one channel of 3 x 2 int32
def tiff(e, dirs):
    o = bytearray(b'MM\0*' if e == '>' else b'II*\0') + struct.pack(e + 'I', 8)
    prev = 4; strips = []
    for tags, strip in dirs:
        at = len(o); struct.pack_into(e + 'I', o, prev, at)
        o += struct.pack(e + 'H', len(tags)); later = []
        for tag, typ, count, payload in sorted(tags):
            o += struct.pack(e + 'HHI', tag, typ, count)
            if tag == 273: strips.append((len(o), strip))
            if len(payload) <= 4: o += payload.ljust(4, b'\0')
            else: later.append((len(o), payload)); o += b'\0' * 4
        prev = len(o); o += b'\0' * 4
        for f, p in later: struct.pack_into(e + 'I', o, f, len(o)); o += p
    for f, s in strips: struct.pack_into(e + 'I', o, f, len(o)); o += s
    return bytes(o)
def A(t, s): return (t, 2, len(s) + 1, s + b'\0')
def D(e, t, v): return (t, 12, 1, struct.pack(e + 'd', v))
def L(e, t, v, typ=4): return (t, typ, 1, struct.pack(e + 'I', v))
def S(e, t, v): return (t, 3, 1, struct.pack(e + 'H', v))
for e, name in (('>', 'two-channels-big'), ('<', 'one-channel-little')):
    first = [A(0x8000, b'6.0.41'), A(0x8003, b'2017-01-16 16:00:32.334 GMT'), A(0x8017, b'a.b : 1\\:2\nc : d'),
             D(e, 0x8040, 2e-6), D(e, 0x8041, 1e-6), D(e, 0x8042, 3e-7), D(e, 0x8043, 2e-7), D(e, 0x8044, 1.5707963),
             L(e, 256, 1), L(e, 257, 1), S(e, 258, 8), L(e, 273, 0), L(e, 279, 1)]
    dirs = [(first, b'\0')]
    for k, (nm, slot, unit) in enumerate(((b'height', b'nominal', b'nm'), (b'error', b'volts', b'mV'))[: 2 if e == '>' else 1]):
        strip = struct.pack(e + '6i', 1, 2, 3, -4, 5, 6)
        dirs.append(([L(e, 256, 3), L(e, 257, 2), S(e, 258, 32), S(e, 339, 2), L(e, 273, 0), L(e, 279, len(strip)),
                      A(0x8050, nm), S(e, 0x8051, k), A(0x8052, nm.capitalize()), L(e, 0x8080, 2, 9), A(0x8081, slot),
                      A(0x8090, b'raw'), A(0x80a3, b'NullScaling'), A(0x80c0, slot), A(0x80d2, unit),
                      A(0x80d3, b'LinearScaling'), D(e, 0x80d4, 2.0), D(e, 0x80d5, 10.0)], strip))
    open(out + '/fuzz_format_jpk/' + name, 'wb').write(tiff(e, dirs))

# NT-MDT: an MDA image after a text frame, a scanned frame of old, int16 cells
def frame(kind, body, var=0):
    return struct.pack('<IHH6HH', 22 + len(body), kind, 0, 2023, 4, 5, 11, 46, 5, var) + body
def calib(name, unit, bias, scale, count, typ):
    fixed = struct.pack('<III', len(name), 0, len(unit)) + b'\0' * 24 + struct.pack('<ddqqiI', bias, scale, 0, count - 1, typ, 0)
    return struct.pack('<II', 8 + len(fixed) + len(name) + len(unit), len(fixed)) + fixed + name + unit
def mda(at, title, cells, typ=-13320, cell=8):
    desc = struct.pack('<QIII', 6, cell, 2, 1)
    var = struct.pack('<II', 0, len(desc)) + desc + calib(b'um', b'um', 50, 0.5, 3, 0) + calib(b'um', b'um', 20, 0.25, 2, 0) + calib(b'nA', b'nA', 0, 1, 1, typ)
    var = struct.pack('<I', len(var)) + var[4:]
    total = 76 + len(title) + len(var)
    head = struct.pack('<II', 76, total) + b'\0' * 36 + struct.pack('<I', len(title)) + b'\0' * 16 + struct.pack('<III', len(var), at + 22 + total, len(cells))
    return frame(106, head + title + var + cells)
def mdt(frames):
    b = b'\x01\xb0\x93\xff' + struct.pack('<I', 0) + b'\0' * 4 + struct.pack('<H', len(frames) - 1) + b'\0' * 19
    for f in frames: b += f
    return b[:4] + struct.pack('<I', len(b) - 33) + b[8:]
text = frame(3, b'text text')
cells = struct.pack('<6d', 1, 2, 3, 4, 5, 6)
open(out + '/fuzz_format_nt_mdt/mda-3x2-after-text', 'wb').write(mdt([text, mda(33 + len(text), b'1F:Iprobe', cells)]))
vars_ = struct.pack('<ffhffhffh', 1, 0.5, -1, 2, 0.25, -1, 10, 0.5, 1).ljust(73, b'\0')
body = vars_ + struct.pack('<HHHH', 0, 3, 2, 0) + struct.pack('<6h', 1, 2, 3, 4, 5, -6) + struct.pack('<I', 6) + b'Height'
open(out + '/fuzz_format_nt_mdt/scanned-3x2', 'wb').write(mdt([frame(0, body, 73)]))
open(out + '/fuzz_format_nt_mdt/mda-int16', 'wb').write(mdt([mda(33, b'Z', struct.pack('<6h', 1, 2, 3, 4, 5, 6), -2, 2)]))

# JPK force: a ZIP of properties and big-endian channel data, two segments
shared = """lcd-info.0.type=integer-data
lcd-info.0.encoder.type=signedinteger
lcd-info.0.encoder.scaling.type=linear
lcd-info.0.encoder.scaling.multiplier=2.0
lcd-info.0.encoder.scaling.offset=1.0
lcd-info.0.encoder.scaling.unit.unit=V
lcd-info.0.conversion-set.conversions.base=volts
lcd-info.0.conversion-set.conversions.default=nominal
lcd-info.0.conversion-set.conversion.nominal.base-calibration-slot=volts
lcd-info.0.conversion-set.conversion.nominal.scaling.type=linear
lcd-info.0.conversion-set.conversion.nominal.scaling.multiplier=1.0E-6
lcd-info.0.conversion-set.conversion.nominal.scaling.offset=0.0
lcd-info.0.conversion-set.conversion.nominal.scaling.unit.unit=m
lcd-info.1.type=float-data
lcd-info.1.unit.unit=V
lcd-info.1.conversion-set.conversions.base=volts
lcd-info.1.conversion-set.conversions.default=force
lcd-info.1.conversion-set.conversion.force.base-calibration-slot=volts
lcd-info.1.conversion-set.conversion.force.scaling.type=linear
lcd-info.1.conversion-set.conversion.force.scaling.multiplier=3.0
lcd-info.1.conversion-set.conversion.force.scaling.offset=0.0
lcd-info.1.conversion-set.conversion.force.scaling.unit.unit=nN
"""
def segment(style, n):
    return ("force-segment-header.time-stamp=2016-06-15 15\\:56\\:49.959 +0200\n"
            "force-segment-header.settings.segment-settings.style=%s\n"
            "channels.list=height vDeflection\n"
            "channel.height.data.file.name=channels/height.dat\nchannel.height.data.num-points=%d\nchannel.height.lcd-info.*=0\n"
            "channel.vDeflection.data.file.name=channels/vDeflection.dat\nchannel.vDeflection.data.num-points=%d\n"
            "channel.vDeflection.lcd-info.*=1\n" % (style, n, n))
def member(z, name, data):
    # A fixed date, so that the seed's bytes do not change from run to run.
    z.writestr(zipfile.ZipInfo(name, (2016, 6, 15, 15, 56, 50)), data, compress_type=zipfile.ZIP_DEFLATED)
with zipfile.ZipFile(out + '/fuzz_format_jpk/force-two-segments', 'w') as z:
    member(z, 'segments/', '')
    member(z, 'header.properties', 'jpk-data-file=spm-forcefile\n')
    member(z, 'shared-data/header.properties', shared)
    for k, (style, n) in enumerate((('extend', 4), ('retract', 3))):
        member(z, 'segments/%d/segment-header.properties' % k, segment(style, n))
        member(z, 'segments/%d/channels/height.dat' % k, struct.pack('>%di' % n, *range(n)))
        member(z, 'segments/%d/channels/vDeflection.dat' % k, struct.pack('>%df' % n, *[0.5 * i for i in range(n)]))
