import type { ComponentProps } from 'react'
import { cn } from '../lib/cn'

export type SpinnerProps = Omit<ComponentProps<'span'>, 'children'> & {
  size?: number
}

export function Spinner({ size = 16, className, style, ...props }: SpinnerProps) {
  return (
    <span
      data-slot="spinner"
      aria-hidden
      className={cn(
        'inline-block shrink-0 animate-spin rounded-full border-2 border-current border-t-transparent',
        className,
      )}
      style={{ width: size, height: size, ...style }}
      {...props}
    />
  )
}
