import { useEffect, useRef } from 'preact/hooks';
import { normaliseEffect } from '../../brand/effect';
import { EffectController } from './controller';
import './BackgroundEffect.css';

export function BackgroundEffect({ settings }: { settings: unknown }) {
  const host = useRef<HTMLElement>(null);
  const effect = normaliseEffect(settings);
  // A new settings record re-creates the effect from scratch. It starts after the page's first
  // frame: making its graphics context and compiling its shader take a moment of the main thread
  // (longer where GL runs on the CPU), which the first sight of the page should not wait for.
  useEffect(() => {
    if (!host.current) return;
    const controller = new EffectController(host.current, effect);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => controller.start(), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      controller.stop();
    };
  }, [effect.type, effect.color, effect.secondaryColor]);
  return <app-background-effect ref={host} aria-hidden="true" data-type={effect.type} />;
}
