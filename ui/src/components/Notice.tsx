import { cva } from 'class-variance-authority'
import type { ComponentProps } from 'react'
import { cn } from '../lib/cn'

export const noticeVariants = cva('selectable rounded-brand border px-4 py-3 text-sm', {
  variants: {
    tone: {
      danger: 'border-danger/30 bg-danger-bg text-danger',
      warning: 'border-warning/30 bg-warning-bg text-warning',
      success: 'border-success/30 bg-success-bg text-success',
    },
  },
})

export type NoticeTone = 'danger' | 'warning' | 'success'

export type NoticeProps = ComponentProps<'div'> & {
  tone: NoticeTone
}

// A danger notice interrupts (alert); the others wait for a pause (status).
const roleOfTone: Record<NoticeTone, 'alert' | 'status'> = {
  danger: 'alert',
  warning: 'status',
  success: 'status',
}

export function Notice({ tone, className, ...props }: NoticeProps) {
  return (
    <div
      data-slot="notice"
      data-tone={tone}
      role={roleOfTone[tone]}
      className={cn(noticeVariants({ tone }), className)}
      {...props}
    />
  )
}
