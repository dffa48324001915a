// The route table: the two tabs in display order with their pages.
import type { ComponentType } from 'react';
import { ConvertPage } from '../pages/convert/ConvertPage';
import { CutMomentsPage } from '../pages/cut-moments/CutMomentsPage';

export const AppRoute = {
  INDEX: '/',
  CUT_MOMENTS: '/cut-moments',
  CONVERT: '/convert',
} as const;

export type AppRoutePath = (typeof AppRoute)[keyof typeof AppRoute];

export interface AppTab {
  path: AppRoutePath;
  label: string;
  page: ComponentType;
}

export const appTabs: readonly AppTab[] = [
  { path: AppRoute.CUT_MOMENTS, label: 'Cut Moments', page: CutMomentsPage },
  { path: AppRoute.CONVERT, label: 'Convert & Migrate', page: ConvertPage },
];
