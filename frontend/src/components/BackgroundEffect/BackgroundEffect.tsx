import { useEffect, useRef } from 'preact/hooks';
import { normaliseEffect } from '../../brand/effect';
import { EffectController } from './controller';
import './BackgroundEffect.css';

export function BackgroundEffect({ settings }: { settings: unknown }) {
  const host = useRef<HTMLElement>(null);
  const effect = normaliseEffect(settings);
  // A new settings record re-creates the effect from scratch.
  useEffect(() => {
    if (!host.current) return;
    const controller = new EffectController(host.current, effect);
    controller.start();
    return () => controller.stop();
  }, [effect.type, effect.color, effect.secondaryColor]);
  return <app-background-effect ref={host} aria-hidden="true" data-type={effect.type} />;
}
