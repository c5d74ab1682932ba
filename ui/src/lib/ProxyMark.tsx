// The proxy's hub-and-spokes mark, drawn with plain elements on whatever tile its user gives it.

export function ProxyMark({ size }: { size: number }) {
  const f = (x: number) => size * x;
  const thickness = Math.max(1.5, f(0.07));
  const bar = (top: number, degrees: number) => ({
    position: "absolute" as const,
    left: f(0.3),
    top,
    width: f(0.5),
    height: thickness,
    background: "rgb(255 255 255 / 0.85)",
    transform: `rotate(${degrees}deg)`,
    transformOrigin: "left center",
  });
  const disc = (diameter: number, place: Record<string, number>) => ({
    position: "absolute" as const,
    width: diameter,
    height: diameter,
    borderRadius: "50%",
    background: "#fff",
    ...place,
  });
  return (
    <span aria-hidden="true" className="relative inline-block shrink-0" style={{ width: size, height: size }}>
      <span style={bar(f(0.34), -30)} />
      <span style={bar(f(0.62), 30)} />
      <span style={disc(f(0.32), { left: f(0.12), top: f(0.33) })} />
      <span style={disc(f(0.18), { right: f(0.1), top: f(0.1) })} />
      <span style={disc(f(0.18), { right: f(0.1), bottom: f(0.1) })} />
    </span>
  );
}
